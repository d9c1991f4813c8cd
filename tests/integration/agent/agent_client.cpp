/*
 * Starts an agent process for the tests and speaks HTTP to it over plain sockets. Agent writes a
 * token file, launches the binary and learns the address from its first output line; Get passes
 * that address and the token to Call. Call opens a new connection for each request, over a Unix
 * socket or a loopback port, and reports connection and protocol failures in the answer's error
 * text. RawConnection moves bytes without interpreting them, for exchanges that Call can't form,
 * and also makes Call's TCP connections.
 */
#include "tests/integration/agent/agent_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "aws/http/http1_request.h"
#include "aws/http/http1_response.h"
#include "core/unique_fd.h"

namespace brimhaven::testing {

namespace {

// A connected socket to the agent's address: "unix:PATH" or "http://127.0.0.1:PORT".
int ConnectTo(const std::string& base) {
  if (base.rfind("unix:", 0) == 0) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = base.substr(5);
    // The path must fit with its terminating zero, which the copy below includes, so a path
    // exactly as long as the array is refused too.
    if (path.size() >= sizeof(address.sun_path)) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  RawConnection raw(base);
  // The descriptor outlives raw, whose destructor closes whatever it still holds, so it has to be
  // released rather than just read.
  return raw.Release();
}

}  // namespace

std::string AgentPath() { return (BinaryDir() / "cmd/brimhaven-agent/brimhaven-agent").string(); }

HttpAnswer Call(const std::string& base, const std::string& path,
                const std::map<std::string, std::string>& headers, const std::string& method) {
  HttpAnswer answer;
  aws::http::Request request;
  request.method = method;
  request.url.scheme = "http";
  request.url.host = "localhost";
  // Splits "/a?b=1" into "/a" and "b=1". Without a question mark, query is npos and substr returns
  // the whole path.
  const auto query = path.find('?');
  request.url.path = path.substr(0, query);
  if (query != std::string::npos) request.url.query = path.substr(query + 1);
  for (const auto& [name, value] : headers) request.headers.Add(name, value);
  auto head = aws::http::Http1RequestHead(request);
  if (!head.ok()) {
    answer.error = head.error().message();
    return answer;
  }
  UniqueFd fd(ConnectTo(base));
  if (fd.get() < 0) {
    answer.error = "cannot connect to " + base;
    return answer;
  }
  // A view into head, which must stay alive until the loop ends. send may take only part of the
  // bytes, and MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end
  // the test process.
  std::string_view out = *head;
  while (!out.empty()) {
    const ssize_t n = ::send(fd.get(), out.data(), out.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      answer.error = "send failed";
      return answer;
    }
    out.remove_prefix(static_cast<std::size_t>(n));
  }
  // The reader needs the method because an answer to HEAD has no body, whatever its headers say.
  aws::http::Http1ResponseReader reader(method);
  // One deadline for the whole answer: each poll gets only the time left, so a slow trickle of
  // bytes can't extend it.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!reader.done()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd p{fd.get(), POLLIN, 0};
    // The time left is checked first, since a negative timeout would make poll wait forever.
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      answer.error = "no answer within 60 seconds";
      return answer;
    }
    char buffer[4096];
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n <= 0) {
      // A close may be the proper end of a body without a stated length; then PeerClosed succeeds
      // and the answer is used. Otherwise the answer was cut short, or never began.
      if (Error err = reader.PeerClosed(); !err.ok()) {
        answer.error = n == 0 && !reader.started() ? "Empty reply from server" : err.message();
        return answer;
      }
      break;
    }
    auto used = reader.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    if (!used.ok()) {
      answer.error = used.error().message();
      return answer;
    }
  }
  aws::http::Response response = reader.TakeResponse();
  answer.status = response.status;
  answer.body = std::move(response.body);
  return answer;
}

Agent::Agent(std::vector<std::string> args) : Agent(std::move(args), false) {}

Agent::Agent(std::vector<std::string> args, bool captureErr) {
  const auto token = dir_.WriteFile("token", std::string(kToken) + "\n");
  ::chmod(token.c_str(), 0600);
  std::vector<std::string> argv = {AgentPath(), "--token-file", token.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  // The last "sh" becomes $0, so "$@" expands to exactly the agent's path and arguments.
  if (captureErr) {
    // The shell gives its process to the agent (exec), so the pid is the agent's.
    argv.insert(argv.begin(), {"/bin/sh", "-c",
                               "exec \"$@\" 2>'" + (dir_.path() / "stderr").string() + "'", "sh"});
  }
  process_ = std::make_unique<ChildProcess>(argv);
  // Waits until the agent says it is listening, so a caller can connect at once. With no line in
  // time, or a different one, url_ isn't set here.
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
    // Marks the connection as unusable and keeps the destructor from closing the descriptor a
    // second time.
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

// Returns what arrived before the peer closed or patience, a limit on the whole call, ran out.
// closed tells the two apart and may be null; a receive error counts as closed.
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

// The file exists only when the agent was started with captureErr; otherwise the stream doesn't
// open and the text is empty.
std::string Agent::ErrText() const {
  std::ifstream in(dir_.path() / "stderr");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

HttpAnswer Agent::Get(const std::string& path) const {
  return Call(url_, path, {{"X-Brimhaven-Token", kToken}});
}

}  // namespace brimhaven::testing
