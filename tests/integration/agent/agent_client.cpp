#include "tests/integration/agent/agent_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace brimhaven::testing {

namespace {

std::size_t Collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

}  // namespace

std::string AgentPath() { return (BinaryDir() / "cmd/brimhaven-agent/brimhaven-agent").string(); }

HttpAnswer Call(const std::string& base, const std::string& path,
                const std::map<std::string, std::string>& headers, const std::string& method) {
  HttpAnswer answer;
  CURL* curl = curl_easy_init();
  std::string url = base + path;
  if (base.rfind("unix:", 0) == 0) {
    curl_easy_setopt(curl, CURLOPT_UNIX_SOCKET_PATH, base.substr(5).c_str());
    url = "http://localhost" + path;
  }
  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers) {
    // "Name;" is how curl is told to send a header with an empty value.
    list = curl_slist_append(list, (value.empty() ? name + ";" : name + ": " + value).c_str());
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  if (CURLcode rc = curl_easy_perform(curl); rc != CURLE_OK) {
    answer.error = curl_easy_strerror(rc);
  } else {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  }
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return answer;
}

Agent::Agent(std::vector<std::string> args) : Agent(std::move(args), false) {}

Agent::Agent(std::vector<std::string> args, bool captureErr) {
  const auto token = dir_.WriteFile("token", std::string(kToken) + "\n");
  ::chmod(token.c_str(), 0600);
  std::vector<std::string> argv = {AgentPath(), "--token-file", token.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  if (captureErr) {
    // The shell gives its process to the agent (exec), so the pid is the agent's.
    argv.insert(argv.begin(), {"/bin/sh", "-c",
                               "exec \"$@\" 2>'" + (dir_.path() / "stderr").string() + "'", "sh"});
  }
  process_ = std::make_unique<ChildProcess>(argv);
  if (auto line = process_->ReadLine(std::chrono::seconds(60))) {
    const std::string prefix = "listening on ";
    if (line->rfind(prefix, 0) == 0) url_ = line->substr(prefix.size());
  }
}

RawConnection::RawConnection(const std::string& base) {
  const std::string prefix = "http://127.0.0.1:";
  if (base.rfind(prefix, 0) != 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(base.substr(prefix.size()))));
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::Send(std::string_view bytes) {
  while (fd_ >= 0 && !bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return fd_ >= 0;
}

std::string RawConnection::ReadToEnd(std::chrono::milliseconds patience, bool* closed) {
  std::string out;
  if (closed) *closed = false;
  const auto end = std::chrono::steady_clock::now() + patience;
  while (fd_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      if (closed) *closed = true;
      break;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

std::string Agent::ErrText() const {
  std::ifstream in(dir_.path() / "stderr");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

HttpAnswer Agent::Get(const std::string& path) const {
  return Call(url_, path, {{"X-Brimhaven-Token", kToken}});
}

}  // namespace brimhaven::testing
