#include "cmd/common/app.h"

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
  body.remove_prefix(body.size() > 1 && body[1] == '-' ? 2 : 1);
  if (body.empty() || body[0] == '-' || body[0] == '=') {
    return Errorf("bad flag syntax: %s", arg);
  }
  FlagArg flag;
  auto eq = body.find('=');
  flag.name = std::string(body.substr(0, eq));
  if (eq != std::string_view::npos) flag.value = std::string(body.substr(eq + 1));
  return flag;
}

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

}  // namespace

App::App(std::string name, std::string usage, std::string version, os::EnvPtr env)
    : name_(std::move(name)),
      usage_(std::move(usage)),
      version_(std::move(version)),
      env_(os::EnvOrReal(std::move(env))) {}

void App::SetMainCommand(Command command) {
  commands_.clear();
  commands_.push_back(std::move(command));
  main_command_ = true;
}

const Command* App::FindCommand(const std::string& name) const {
  if (main_command_) return nullptr;
  for (const auto& command : commands_) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

Result<App::Invocation> App::Parse(const std::vector<std::string>& argv) const {
  std::vector<std::string> args;
  if (argv.size() > 1) args.assign(argv.begin() + 1, argv.end());
  if (main_command_) {
    if (!args.empty() && LooksLikeFlag(args[0]) && args[0] != "--") {
      auto flag = SplitFlag(args[0]);
      if (flag.ok() && IsVersionName(flag->name) && !flag->value &&
          !Defines(commands_.front(), flag->name)) {
        return MakeInvocation(Invocation::Kind::kVersion);
      }
    }
    return ParseCommand(commands_.front(), args);
  }

  // Application level: only help and version.
  std::size_t i = 0;
  for (; i < args.size() && LooksLikeFlag(args[i]); ++i) {
    if (args[i] == "--") {
      ++i;
      break;
    }
    auto flag = SplitFlag(args[i]);
    if (!flag.ok()) return flag.error();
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
  std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
  if (command_name == "help" || command_name == "h") {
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

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      invocation.args.insert(invocation.args.end(),
                             args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (!LooksLikeFlag(arg)) {
      invocation.args.push_back(arg);
      continue;
    }
    auto split = SplitFlag(arg);
    if (!split.ok()) return split.error();
    const Flag* flag = nullptr;
    for (const auto& candidate : command.flags) {
      if (candidate.HasName(split->name)) flag = &candidate;
    }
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
    if (!flag) return Errorf("flag provided but not defined: -%s", split->name);

    std::string value;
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
    given[flag->name()] = value;
  }

  if (help) {
    return MakeInvocation(Invocation::Kind::kCommandHelp, &command);
  }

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
        invocation.values[flag.name()] = *std::move(env);
        continue;
      }
    }
    invocation.values[flag.name()] = flag.default_value;
  }
  return invocation;
}

Error App::Run(const std::vector<std::string>& argv, Streams streams, int* exit_status) {
  *exit_status = 0;
  auto parsed = Parse(argv);
  if (!parsed.ok()) {
    // Show the help of the command the user was typing, if any.
    std::string help = AppHelp();
    *exit_status = 1;
    if (main_command_) {
      help = CommandHelp(commands_.front());
      *exit_status = commands_.front().failure_status;
    } else if (argv.size() > 1) {
      std::size_t i = 1;
      while (i < argv.size() && LooksLikeFlag(argv[i])) ++i;
      if (i < argv.size()) {
        if (const Command* command = FindCommand(argv[i])) {
          help = CommandHelp(*command);
          *exit_status = command->failure_status;
        }
      }
    }
    std::fprintf(streams.err, "Incorrect usage: %s\n\n%s", parsed.error().message().c_str(),
                 help.c_str());
    return parsed.error();
  }

  Invocation& invocation = *parsed;
  switch (invocation.kind) {
    case Invocation::Kind::kAppHelp: {
      std::string text = AppHelp();
      std::fwrite(text.data(), 1, text.size(), streams.out);
      return Error();
    }
    case Invocation::Kind::kCommandHelp: {
      std::string text = CommandHelp(*invocation.command);
      std::fwrite(text.data(), 1, text.size(), streams.out);
      return Error();
    }
    case Invocation::Kind::kVersion: {
      std::string text = Sprintf("%v version %v\n", name_, version_);
      std::fwrite(text.data(), 1, text.size(), streams.out);
      return Error();
    }
    case Invocation::Kind::kRunCommand:
      break;
  }

  const Command& command = *invocation.command;
  // Fill the variables the flags store into, then run the handler.
  for (const auto& flag : command.flags) {
    const std::string& value = invocation.values[flag.name()];
    if (flag.text_target) *flag.text_target = value;
    if (flag.switch_target) *flag.switch_target = ParseSwitchValue(value).value_or(false);
    if (flag.int_target) *flag.int_target = ParseFlagInt(value).value_or(0);
    if (flag.given_target) *flag.given_target = invocation.given.count(flag.name()) > 0;
  }
  Context context(&command.flags, std::move(invocation.args), std::move(invocation.values),
                  streams);
  context.SetRepeatedValues(std::move(invocation.lists));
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

}  // namespace brimhaven::cli
