#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>

namespace brimhaven::testing {

// One bash process that runs commands one after the other, as a user types them at a prompt:
// variables, exports and the working directory carry over from one command to the next. Its
// standard output and error share one pipe, so their lines interleave as on a terminal; each
// command's standard input is /dev/null unless the command redirects it.
class ShellSession {
 public:
  struct Output {
    std::string text;
    int status = -1;
    bool timed_out = false;
  };

  // `env` is added to (or, with an empty value, removed from) this process's environment.
  ShellSession(const std::string& workdir, const std::map<std::string, std::string>& env);
  ~ShellSession();
  ShellSession(const ShellSession&) = delete;
  ShellSession& operator=(const ShellSession&) = delete;

  Output Run(const std::string& command, std::chrono::seconds timeout);

 private:
  pid_t pid_ = -1;
  int input_ = -1;   // bash reads its commands here
  int output_ = -1;  // and writes everything here
  std::string pending_;
};

}  // namespace brimhaven::testing
