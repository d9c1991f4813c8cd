#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/common/flag.h"
#include "core/error.h"

namespace brimhaven::cli {

// The standard streams a run reads and writes; tests substitute their own.
struct Streams {
  std::FILE* in = stdin;
  std::FILE* out = stdout;
  std::FILE* err = stderr;
};

// What a handler sees of the running command: its positional arguments in order and the value
// of every flag it defines (from the command line, the environment or the default).
class Context {
 public:
  Context(const Flags* flags, std::vector<std::string> args,
          std::map<std::string, std::string> values, Streams streams);

  const std::vector<std::string>& Args() const { return args_; }
  // The n-th positional argument, or empty text when there are fewer.
  std::string Arg(std::size_t n) const { return n < args_.size() ? args_[n] : std::string(); }

  // Flag values by any of the flag's names; a name the command does not define reads as the
  // zero value.
  std::string String(std::string_view name) const;
  std::int64_t Int64(std::string_view name) const;
  bool Bool(std::string_view name) const;
  // Every value of a repeatable flag, in command-line order; empty when not given.
  std::vector<std::string> Strings(std::string_view name) const;
  void SetRepeatedValues(std::map<std::string, std::vector<std::string>> lists) {
    lists_ = std::move(lists);
  }

  const Streams& streams() const { return streams_; }

  // The status the process ends with when the handler succeeds: 0 unless the handler sets
  // another, as a check that ran and found problems does.
  void SetExitStatus(int status) { exit_status_ = status; }
  int exit_status() const { return exit_status_; }

 private:
  const Flag* Find(std::string_view name) const;

  const Flags* flags_;
  std::vector<std::string> args_;
  std::map<std::string, std::string> values_;              // long flag name -> validated text value
  std::map<std::string, std::vector<std::string>> lists_;  // repeatable flags, by long name
  Streams streams_;
  int exit_status_ = 0;
};

// A handler returns no error on success. A failed Error's message is written to standard error
// with a line break and the process ends with the command's failure status.
using Handler = std::function<Error(Context&)>;

struct Command {
  std::string name;
  std::string usage;       // one line shown in the command list and the command's help
  std::string args_usage;  // what help prints after the command's name ("secretName")
  Flags flags;
  Handler action;
  // The exit status of a command line of this command that does not parse and of a handler's
  // failure. A command whose successful runs may end with 1 (findings) fails with another.
  int failure_status = 1;
  // The positional arguments are a command line of its own to run (exec): a flag it does not
  // define, typed after them, is most likely the program's own, and the complaint says to put
  // "--" before the program.
  bool runs_command = false;
};

}  // namespace brimhaven::cli
