#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brimhaven::testing {

struct ProcessResult {
  int exit_code = -1;  // -1 when killed by a signal or timed out
  int signal = 0;      // the terminating signal, if any
  bool timed_out = false;
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::string stdin_data;
  bool close_stdin = true;  // false: stdin is /dev/null
  // Variables set (value) or removed (nullopt) in the child's environment.
  std::map<std::string, std::optional<std::string>> env;
  std::chrono::milliseconds timeout{60000};
  // A standard descriptor (0, 1 or 2) the child starts without; -1 for none.
  int closed_descriptor = -1;
};

// Runs a program to completion, feeding stdin and collecting stdout and stderr.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// A long-running child whose stdout is read line by line (the local stack). Terminated with
// SIGTERM (then SIGKILL) when destroyed.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of stdout without its line break; nullopt on end of output or timeout.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  // SIGTERM, wait up to `grace`, then SIGKILL. Returns the exit status (or -signal).
  int Terminate(std::chrono::milliseconds grace = std::chrono::milliseconds(5000));
  // Waits up to `timeout` for the child to end by itself (no signal sent). Returns its exit
  // status (or -signal), or nullopt while it still runs.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  // Sends `sig` while the child has not been reaped; false once it has (its pid may belong to
  // another process by then, and -1 would signal every process the caller may signal).
  bool Signal(int sig);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  std::string buffer_;
};

}  // namespace brimhaven::testing
