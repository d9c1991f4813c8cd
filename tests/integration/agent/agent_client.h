#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "tests/support/process.h"
#include "tests/support/test_util.h"

namespace brimhaven::testing {

struct HttpAnswer {
  long status = 0;  // 0: no answer (the error says why)
  std::string body;
  std::string error;
};

// One request to the agent: GET unless `method` says otherwise. `url` is what its ready line
// names ("http://127.0.0.1:PORT" or "unix:PATH") followed by the path.
HttpAnswer Call(const std::string& base, const std::string& path,
                const std::map<std::string, std::string>& headers,
                const std::string& method = "GET");

// A running brimhaven-agent, its token in a private file; SIGTERM when destroyed.
class Agent {
 public:
  static constexpr const char* kToken = "agent-test-token";
  // Starts it with `args` after --token-file and waits for its ready line (empty when it ends
  // without one).
  explicit Agent(std::vector<std::string> args = {"--listen", "127.0.0.1:0"});
  // With `captureErr`, what the agent writes on standard error goes to a file (ErrText).
  Agent(std::vector<std::string> args, bool captureErr);
  const std::string& url() const { return url_; }
  ChildProcess& process() { return *process_; }
  // A request with the token.
  HttpAnswer Get(const std::string& path) const;
  // Its standard error so far (with captureErr).
  std::string ErrText() const;

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
  std::string url_;
};

std::string AgentPath();

// A connection to the agent's TCP address ("http://127.0.0.1:PORT") for bytes no HTTP client
// would send. Closed when destroyed.
class RawConnection {
 public:
  explicit RawConnection(const std::string& base);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  bool Send(std::string_view bytes);
  // What arrives until the agent closes the connection (or `patience` passes; then `closed` is
  // false).
  std::string ReadToEnd(std::chrono::milliseconds patience, bool* closed = nullptr);
  // Hands the socket over (-1 when it did not connect): this object no longer closes it.
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

}  // namespace brimhaven::testing
