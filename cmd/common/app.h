#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cmd/common/command.h"
#include "core/env.h"
#include "core/error.h"
#include "core/result.h"

namespace brimhaven::cli {

// A console application with named commands. It has no flags of its own besides help and
// version; every other flag belongs to a command and is parsed after the command's name, with
// flags and positional arguments in any order ("--" ends the flags). The leading flags
// (SetLeadingFlags) are also accepted before the name.
class App {
 public:
  // `env` supplies the flags' environment variables; null: the real one.
  App(std::string name, std::string usage, std::string version, os::EnvPtr env = nullptr);

  void SetCommands(std::vector<Command> commands) { commands_ = std::move(commands); }
  // Flags that may also stand before the command's name (the account flags: brimhaven -p ci get
  // NAME). Each command must define them itself: a leading one is handed to the command as if it
  // had been typed first after the name, so one typed after the name still wins. Only their names
  // and kinds are used here.
  void SetLeadingFlags(Flags flags) { leading_flags_ = std::move(flags); }
  // Makes this a program without commands: the whole command line is `command`'s flags and
  // arguments ("--" ends the flags), "-h"/"--help" shows its help as the program's, and
  // "-v"/"--version" as the first argument prints the version. Replaces any commands set.
  void SetMainCommand(Command command);
  const std::vector<Command>& commands() const { return commands_; }
  const std::string& name() const { return name_; }
  const std::string& usage() const { return usage_; }
  const std::string& version() const { return version_; }

  // What a command line asks for, once parsed.
  struct Invocation {
    enum class Kind { kRunCommand, kAppHelp, kCommandHelp, kVersion };
    Kind kind = Kind::kAppHelp;
    const Command* command = nullptr;           // kRunCommand and kCommandHelp
    std::vector<std::string> args;              // positional arguments of the command
    std::map<std::string, std::string> values;  // every flag of the command, by long name
    std::set<std::string> given;                // long names of the flags on the command line
    std::map<std::string, std::vector<std::string>> lists;  // repeatable flags' values, in order
  };

  // Parses a command line (program name first) without running anything. A parse error (a flag
  // the command does not define, a bad value, an unknown command) is returned as an Error whose
  // text is the complaint.
  Result<Invocation> Parse(const std::vector<std::string>& argv) const;

  // Parses and runs. Help and the version go to `streams.out` (status 0). A parse error is
  // printed with the relevant help on `streams.err` and returned for the caller to report
  // (*exit_status is then the typed command's failure status, or 1). A handler's failure is
  // written here, its message and a line break on `streams.err`, and *exit_status becomes the
  // command's failure status; it is not returned. A handler's success ends with the status it
  // set on its context (0 unless set).
  Error Run(const std::vector<std::string>& argv, Streams streams, int* exit_status);

  std::string AppHelp() const;
  std::string CommandHelp(const Command& command) const;

 private:
  Result<Invocation> ParseCommand(const Command& command,
                                  const std::vector<std::string>& args) const;
  const Command* FindCommand(const std::string& name) const;
  const Flag* FindLeadingFlag(std::string_view name) const;
  // Where the command's name stands in `args` (the arguments after the program's name), past
  // the help, version and leading flags with their values; args.size() when there is none.
  std::size_t CommandIndex(const std::vector<std::string>& args) const;
  // What Run prints after the complaint about a command line that does not parse.
  std::string UsageAfterError(const std::vector<std::string>& argv, int* exit_status) const;

  std::string name_;
  std::string usage_;
  std::string version_;
  std::vector<Command> commands_;
  Flags leading_flags_;
  bool main_command_ = false;  // commands_ holds the one command of a program without commands
  os::EnvPtr env_;
};

}  // namespace brimhaven::cli
