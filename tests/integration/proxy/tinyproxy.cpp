/*
 * Runs a real tinyproxy as a child process for tests and reads back from its log which requests it
 * carried. Start picks a port, writes a configuration and spawns the process, then polls until
 * that port accepts a connection. Requests parses the whole log again at each call, so later calls
 * return longer lists. The destructor ends the child process.
 */
#include "tests/integration/proxy/tinyproxy.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>

namespace brimhaven::testing {

namespace {

// The socket is closed on success and on failure alike, so repeated polling leaks no descriptor.
bool Accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(fd);
  return ok;
}

// A log that does not exist yet gives an empty list, since the first getline fails.
std::vector<std::string> LogLines(const std::filesystem::path& log) {
  std::vector<std::string> lines;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

std::unique_ptr<Tinyproxy> Tinyproxy::Start() {
  std::string last_log;
  for (int attempt = 0; attempt < 3; ++attempt) {  // another program may take the port first
    std::unique_ptr<Tinyproxy> proxy(new Tinyproxy());
    proxy->port_ = UnusedLoopbackPort();
    proxy->log_ = proxy->dir_.path() / "tinyproxy.log";
    std::string settings = "Listen 127.0.0.1\nPort " + std::to_string(proxy->port_) + "\n";
    settings += "Timeout 30\nMaxClients 100\nAllow 127.0.0.1\nLogLevel Connect\n";
    settings += "LogFile \"" + proxy->log_.string() + "\"\n";
    auto config = proxy->dir_.WriteFile("tinyproxy.conf", settings);
    // In the foreground, and ended with this process should it die without stopping it.
    proxy->process_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "setpriv", "--pdeathsig", "TERM", "--", "tinyproxy", "-d", "-c", config.string()});
    // A bare connection logs no request.
    if (Eventually([&] { return Accepts(proxy->port_); }, std::chrono::seconds(10))) return proxy;
    // The failed attempt's object dies at the end of this iteration, so its log is copied out
    // first for the exception.
    for (const auto& line : LogLines(proxy->log_)) last_log += line + "\n";
  }
  throw std::runtime_error("tinyproxy did not start:\n" + last_log);
}

Tinyproxy::~Tinyproxy() {
  // Null when Start threw before it spawned the process.
  if (process_) process_->Terminate();
}

std::string Tinyproxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> Tinyproxy::Requests() const {
  static const std::string kMarker = "]: Request (file descriptor ";
  std::vector<std::string> requests;
  for (const auto& line : LogLines(log_)) {
    auto at = line.find(kMarker);
    if (at == std::string::npos) continue;
    auto colon = line.find("): ", at + kMarker.size());
    if (colon != std::string::npos) requests.push_back(line.substr(colon + 3));
  }
  return requests;
}

}  // namespace brimhaven::testing
