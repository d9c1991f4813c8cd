#pragma once

#include <map>
#include <memory>
#include <string>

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
  const std::string& url() const { return url_; }
  ChildProcess& process() { return *process_; }
  // A request with the token.
  HttpAnswer Get(const std::string& path) const;

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
  std::string url_;
};

std::string AgentPath();

}  // namespace brimhaven::testing
