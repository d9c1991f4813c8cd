/*
 * Turns a program's argument vector into one decision, an Invocation, and carries it out. Parse
 * walks the arguments before the command's name, then hands the leading flags and the rest to
 * ParseCommand, which gives each flag of the command a text value. Run calls Parse, prints help or
 * the version, or stores the values into the flags' targets and calls the handler. When parsing
 * fails there is no Invocation, so UsageAfterError walks the same arguments again, more leniently,
 * to find which command's help to show. An Invocation points into commands_, so the commands must
 * not be replaced while one is in use.
 */
#include "cmd/common/app.h"

#include <algorithm>
#include <cerrno>

#include "core/errno_text.h"
#include "core/format.h"

namespace brimhaven::cli {

namespace {

bool IsHelpName(std::string_view name) { return name == "h" || name == "help"; }
bool IsVersionName(std::string_view name) { return name == "v" || name == "version"; }

// A flag argument split into its name and, after "=", its value.
struct FlagArg {
  std::string name;
  std::optional<std::string> value;
};

// "-x", "--x", "-x=v", "--x=v". Anything else that starts with a dash is bad syntax.
Result<FlagArg> SplitFlag(const std::string& arg) {
  std::string_view body(arg);
  // The argument must not be empty and must start with a dash, which callers establish with
  // LooksLikeFlag. "--x=v" loses two characters and "-x=v" one, both leaving "x=v"; "---x" leaves
  // "-x" and is rejected below.
  body.remove_prefix(body.size() > 1 && body[1] == '-' ? 2 : 1);
  if (body.empty() || body[0] == '-' || body[0] == '=') {
    return Errorf("bad flag syntax: %s", arg);
  }
  FlagArg flag;
  // Only the first "=" splits: "-x=a=b" has the value "a=b". "-x=" has an empty value, which
  // differs from no value at all: it keeps the next argument from being taken as the value.
  auto eq = body.find('=');
  flag.name = std::string(body.substr(0, eq));
  if (eq != std::string_view::npos) flag.value = std::string(body.substr(eq + 1));
  return flag;
}

// A lone "-" is a positional argument. "--" does count as a flag here, so callers test for it
// before SplitFlag, which would call it bad syntax.
bool LooksLikeFlag(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

bool Defines(const Command& command, std::string_view name) {
  for (const auto& flag : command.flags) {
    if (flag.HasName(name)) return true;
  }
  return false;
}

App::Invocation MakeInvocation(App::Invocation::Kind kind, const Command* command = nullptr) {
  App::Invocation invocation;
  invocation.kind = kind;
  invocation.command = command;
  return invocation;
}

// Checks a value for the flag's kind; returns the error text's cause or no error.
Error CheckValue(const Flag& flag, const std::string& value, std::string_view origin) {
  // Kinds other than int and switch accept any text. `origin` names the flag or the environment
  // variable, so one check serves both sources.
  if (flag.kind == FlagKind::kInt) {
    bool out_of_range = false;
    if (!ParseFlagInt(value, &out_of_range)) {
      return Errorf("invalid value %q for %s: %s", value, origin,
                    out_of_range ? "value out of range" : "parse error");
    }
  } else if (flag.kind == FlagKind::kSwitch) {
    if (!ParseSwitchValue(value)) {
      return Errorf("invalid boolean value %q for %s: parse error", value, origin);
    }
  }
  return Error();
}

// The number of single-character insertions, deletions and substitutions between two words.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  // One row of the distance table is enough: after pass i, row[j] is the distance between the
  // first i characters of `a` and the first j of `b`. Swapped letters cost two edits: "gte"
  // against "get" gives 2.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // row[j] still holds the previous pass's value here; it is saved before being overwritten
      // because the next column needs it as its diagonal.
      std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The command line again with "--" before the first positional argument of a command that runs
// another program: what the user most likely meant when that program's flags were taken for ours.
std::string WithDoubleDash(const std::string& program, const std::string& command,
                           const std::vector<std::string>& args, std::size_t first_positional) {
  // With args "-p ci ls -l" and first_positional 2, the result is "app exec -p ci -- ls -l". The
  // arguments are joined by plain spaces, as text for a message.
  std::string line = program + " " + command;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i == first_positional) line += " --";
    line += " " + args[i];
  }
  return line;
}

}  // namespace

App::App(std::string name, std::string usage, std::string version, os::EnvPtr env)
    : name_(std::move(name)),
      usage_(std::move(usage)),
      version_(std::move(version)),
      env_(os::EnvOrReal(std::move(env))) {}

void App::SetMainCommand(Command command) {
  // Parse and UsageAfterError take commands_.front() when main_command_ is set, so the list must
  // hold exactly this command.
  commands_.clear();
  commands_.push_back(std::move(command));
  main_command_ = true;
}

const Command* App::FindCommand(const std::string& name) const {
  // Without named commands no argument can name one. Otherwise the result points into commands_
  // and lasts as long as that list is unchanged.
  if (main_command_) return nullptr;
  for (const auto& command : commands_) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

const Flag* App::FindLeadingFlag(std::string_view name) const {
  for (const auto& flag : leading_flags_) {
    if (flag.HasName(name)) return &flag;
  }
  return nullptr;
}

std::size_t App::CommandIndex(const std::vector<std::string>& args) const {
  std::size_t i = 0;
  // Follows the same path as Parse's loop but never fails: a malformed or unknown flag is stepped
  // over, so the command after it can still be found. With -p a leading flag that takes a value,
  // "-p ci gte" gives index 2.
  while (i < args.size() && LooksLikeFlag(args[i]) && args[i] != "--") {
    auto flag = SplitFlag(args[i]);
    ++i;
    if (!flag.ok()) continue;
    const Flag* leading = FindLeadingFlag(flag->name);
    if (leading && leading->kind != FlagKind::kSwitch && !flag->value) ++i;
  }
  if (i < args.size() && args[i] == "--") ++i;
  // A value-taking leading flag at the very end moves i one past the size, hence the limit.
  return std::min(i, args.size());
}

Result<App::Invocation> App::Parse(const std::vector<std::string>& argv) const {
  std::vector<std::string> args;
  if (argv.size() > 1) args.assign(argv.begin() + 1, argv.end());
  if (main_command_) {
    if (!args.empty() && LooksLikeFlag(args[0]) && args[0] != "--") {
      // A flag that does not split is left to ParseCommand, which splits it again and returns the
      // error.
      auto flag = SplitFlag(args[0]);
      if (flag.ok() && IsVersionName(flag->name) && !flag->value &&
          !Defines(commands_.front(), flag->name)) {
        return MakeInvocation(Invocation::Kind::kVersion);
      }
    }
    return ParseCommand(commands_.front(), args);
  }

  // Application level: help, version and the leading flags, which the command receives first.
  std::vector<std::string> leading;
  std::size_t i = 0;
  for (; i < args.size() && LooksLikeFlag(args[i]); ++i) {
    // The argument after "--" is taken as the command's name even if it starts with a dash.
    if (args[i] == "--") {
      ++i;
      break;
    }
    auto flag = SplitFlag(args[i]);
    if (!flag.ok()) return flag.error();
    // Leading flags are looked up before help and version, so one that shares such a name wins.
    // The argument is kept as typed; its value is checked later by ParseCommand.
    if (const Flag* defined = FindLeadingFlag(flag->name)) {
      leading.push_back(args[i]);
      if (defined->kind != FlagKind::kSwitch && !flag->value) {
        if (i + 1 == args.size()) return Errorf("flag needs an argument: -%s", flag->name);
        leading.push_back(args[++i]);
      }
      continue;
    }
    // Help and version behave as switches: one explicitly turned off is accepted and has no
    // effect, and the walk goes on.
    bool on = true;
    if (flag->value) {
      auto parsed = ParseSwitchValue(*flag->value);
      if (!parsed) {
        return Errorf("invalid boolean value %q for flag -%s: parse error", *flag->value,
                      flag->name);
      }
      on = *parsed;
    }
    if (IsHelpName(flag->name)) {
      if (on) return MakeInvocation(Invocation::Kind::kAppHelp);
    } else if (IsVersionName(flag->name)) {
      if (on) return MakeInvocation(Invocation::Kind::kVersion);
    } else {
      return Errorf("flag provided but not defined: -%s", flag->name);
    }
  }
  if (i == args.size()) return MakeInvocation(Invocation::Kind::kAppHelp);

  const std::string& command_name = args[i];
  // "-p ci get -p dev NAME" becomes "-p ci -p dev NAME" for the command get; ParseCommand
  // overwrites earlier values, so -p ends as "dev".
  std::vector<std::string> rest = leading;
  rest.insert(rest.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
  // Tested before FindCommand, so these two words always mean help. The leading flags are dropped
  // to leave the topic in front: "-p ci help get" shows the help of get. Words after the topic are
  // ignored.
  if (command_name == "help" || command_name == "h") {
    rest.erase(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(leading.size()));
    if (rest.empty()) return MakeInvocation(Invocation::Kind::kAppHelp);
    const Command* topic = FindCommand(rest.front());
    if (!topic) return Errorf("No help topic for '%s'", rest.front());
    return MakeInvocation(Invocation::Kind::kCommandHelp, topic);
  }
  const Command* command = FindCommand(command_name);
  if (!command) return Errorf("command %q is not defined", command_name);
  return ParseCommand(*command, rest);
}

Result<App::Invocation> App::ParseCommand(const Command& command,
                                          const std::vector<std::string>& args) const {
  Invocation invocation = MakeInvocation(Invocation::Kind::kRunCommand, &command);
  std::map<std::string, std::string> given;  // from the command line, by long name
  bool help = false;
  std::size_t first_positional = 0;

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Everything after the first "--" is positional, including flags and any further "--".
    if (arg == "--") {
      invocation.args.insert(invocation.args.end(),
                             args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (!LooksLikeFlag(arg)) {
      // Meaningful only once invocation.args is non-empty; WithDoubleDash uses it as the place for
      // the "--".
      if (invocation.args.empty()) first_positional = i;
      invocation.args.push_back(arg);
      continue;
    }
    auto split = SplitFlag(arg);
    if (!split.ok()) return split.error();
    const Flag* flag = nullptr;
    // The loop does not stop at a match, so of two flags sharing a name the one defined last is
    // taken.
    for (const auto& candidate : command.flags) {
      if (candidate.HasName(split->name)) flag = &candidate;
    }
    // A flag the command itself defines under a help name takes precedence. Help is only noted
    // here, so a bad flag later on the line is still reported.
    if (!flag && IsHelpName(split->name)) {
      if (split->value) {
        auto on = ParseSwitchValue(*split->value);
        if (!on) {
          return Errorf("invalid boolean value %q for flag -%s: parse error", *split->value,
                        split->name);
        }
        help = help || *on;
      } else {
        help = true;
      }
      continue;
    }
    // Must come before the general complaint below. In "exec ls -l" the positional "ls" has
    // already been seen, so the message suggests "exec -- ls -l"; an unknown flag before "ls" gets
    // the plain message.
    if (!flag && command.runs_command && !invocation.args.empty()) {
      return Errorf(
          "flag provided but not defined: -%s (the command to run and its arguments go after "
          "\"--\": %s)",
          split->name, WithDoubleDash(name_, command.name, args, first_positional));
    }
    if (!flag) return Errorf("flag provided but not defined: -%s", split->name);

    std::string value;
    // A switch never consumes the next argument: its value must be attached with "=". Other kinds
    // take the next argument whatever it looks like, even one starting with a dash.
    if (flag->kind == FlagKind::kSwitch) {
      value = split->value.value_or("true");
    } else if (split->value) {
      value = *split->value;
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return Errorf("flag needs an argument: -%s", split->name);
    }
    if (auto err = CheckValue(*flag, value, "flag -" + split->name); !err.ok()) return err;
    if (flag->repeatable) invocation.lists[flag->name()].push_back(value);
    // Keyed by flag->name(), so different spellings of one flag share an entry and the last value
    // wins; a repeatable flag also keeps them all in `lists`.
    given[flag->name()] = value;
  }

  // Decided before the environment is read, so an invalid environment variable cannot block a
  // command's help.
  if (help) {
    return MakeInvocation(Invocation::Kind::kCommandHelp, &command);
  }

  // Gives every flag an entry in `values`, in the order command line, environment, default. A flag
  // on the command line skips its environment variable, so a bad value there goes unreported.
  for (const auto& flag : command.flags) {
    if (auto it = given.find(flag.name()); it != given.end()) {
      invocation.values[flag.name()] = it->second;
      invocation.given.insert(flag.name());
      continue;
    }
    if (!flag.env_var.empty()) {
      if (auto env = env_->Variable(flag.env_var)) {
        if (auto err = CheckValue(flag, *env, "environment variable " + flag.env_var); !err.ok()) {
          return err;
        }
        // Not added to `given` or to `lists`, which record the command line alone.
        invocation.values[flag.name()] = *std::move(env);
        continue;
      }
    }
    // The default is not checked by CheckValue, so its text may not parse for the flag's kind; Run
    // then stores false or 0.
    invocation.values[flag.name()] = flag.default_value;
  }
  return invocation;
}

Error App::Run(const std::vector<std::string>& argv, Streams streams, int* exit_status) {
  *exit_status = 0;
  auto parsed = Parse(argv);
  if (!parsed.ok()) {
    std::string usage = UsageAfterError(argv, exit_status);
    std::fprintf(streams.err, "Incorrect usage: %s\n\n%s", parsed.error().message().c_str(),
                 usage.c_str());
    return parsed.error();
  }

  Invocation& invocation = *parsed;
  std::string output;
  switch (invocation.kind) {
    case Invocation::Kind::kAppHelp:
      output = AppHelp();
      break;
    case Invocation::Kind::kCommandHelp:
      output = CommandHelp(*invocation.command);
      break;
    case Invocation::Kind::kVersion:
      output = Sprintf("%v version %v\n", name_, version_);
      break;
    case Invocation::Kind::kRunCommand:
      break;
  }
  if (invocation.kind != Invocation::Kind::kRunCommand) {
    // Help and the version are output like any command's: one that did not arrive is a failure.
    if (std::fwrite(output.data(), 1, output.size(), streams.out) != output.size() ||
        std::fflush(streams.out) != 0) {
      // Saved first because the calls below may change errno. Clearing the stream resets its error
      // indicator, which would otherwise stay set.
      const int error = errno;
      std::clearerr(streams.out);
      std::fprintf(streams.err, "write standard output: %s\n", ErrnoText(error).c_str());
      *exit_status = 1;
    }
    return Error();
  }

  const Command& command = *invocation.command;
  // Fill the variables the flags store into, then run the handler.
  for (const auto& flag : command.flags) {
    // ParseCommand has filled an entry for each flag, so this lookup finds one. The loop has to
    // run before `values` is moved into the context below.
    const std::string& value = invocation.values[flag.name()];
    if (flag.text_target) *flag.text_target = value;
    if (flag.switch_target) *flag.switch_target = ParseSwitchValue(value).value_or(false);
    if (flag.int_target) *flag.int_target = ParseFlagInt(value).value_or(0);
    if (flag.given_target) *flag.given_target = invocation.given.count(flag.name()) > 0;
  }
  // The context keeps a pointer to the command's flags, so the command must stay in place while
  // the handler runs.
  Context context(&command.flags, std::move(invocation.args), std::move(invocation.values),
                  streams);
  context.SetRepeatedValues(std::move(invocation.lists));
  // A command without an action succeeds with status 0. When a handler fails, the command's
  // failure status replaces any status it set on the context.
  Error err = command.action ? command.action(context) : Error();
  if (!err.ok()) {
    std::string text = err.message() + "\n";
    std::fwrite(text.data(), 1, text.size(), streams.err);
    *exit_status = command.failure_status;
  } else {
    *exit_status = context.exit_status();
  }
  return Error();
}

std::string App::UsageAfterError(const std::vector<std::string>& argv, int* exit_status) const {
  *exit_status = 1;
  if (main_command_) {
    *exit_status = commands_.front().failure_status;
    return CommandHelp(commands_.front());
  }
  std::vector<std::string> args;
  if (argv.size() > 1) args.assign(argv.begin() + 1, argv.end());
  std::size_t at = CommandIndex(args);
  // No command was typed, as when a leading flag lacks its value: the whole program's help is
  // shown, with status 1.
  if (at == args.size()) return AppHelp();
  const std::string& typed = args[at];
  if (const Command* command = FindCommand(typed)) {
    // The help of the command the user was typing.
    *exit_status = command->failure_status;
    return CommandHelp(*command);
  }
  if (typed == "help" || typed == "h") return AppHelp();
  // An unknown command: the nearest one, if any is near, rather than the whole list.
  const Command* nearest = nullptr;
  // The strict comparison below accepts distances up to max(2, length / 3). "gte" starts at 3, so
  // "get" at distance 2 qualifies; a 12-letter word allows 4. On a tie the command listed first
  // stays.
  std::size_t best = std::max<std::size_t>(2, typed.size() / 3) + 1;
  for (const auto& command : commands_) {
    std::size_t distance = EditDistance(typed, command.name);
    if (distance < best) {
      best = distance;
      nearest = &command;
    }
  }
  std::string text;
  if (nearest) text = Sprintf("Did you mean %q?\n", nearest->name);
  return text + Sprintf("Run '%s help' for the list of commands.\n\n", name_);
}

}  // namespace brimhaven::cli
