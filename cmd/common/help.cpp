// Help texts of the application and of its commands.
#include <algorithm>

#include "cmd/common/app.h"
#include "core/format.h"

namespace brimhaven::cli {

namespace {

// Rows of a two-column listing, the first column padded to the widest entry.
std::string Columns(const std::vector<std::pair<std::string, std::string>>& rows) {
  // The width is the largest left entry in bytes, so the subtraction in the padding below cannot
  // wrap.
  std::size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  std::string text;
  for (const auto& [left, right] : rows) {
    text += "   " + left;
    // Three spaces follow the widest entry: with "-h, --help" (10) beside "-v, --version" (13),
    // the gaps are 6 and 3. A row without a description gets no trailing blanks.
    if (!right.empty()) text += std::string(width - left.size() + 3, ' ') + right;
    text += "\n";
  }
  return text;
}

std::string FlagNames(const Flag& flag) {
  std::vector<std::string> names = flag.names;
  // One-letter names first: "-r, --role-arn".
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    // Names of equal rank keep their defined order because the sort is stable: {"role-arn", "r"}
    // becomes r, role-arn.
    return (a.size() == 1) > (b.size() == 1);
  });
  std::string text;
  for (const auto& name : names) {
    if (!text.empty()) text += ", ";
    text += (name.size() == 1 ? "-" : "--") + name;
  }
  // A switch needs no value, so only the other kinds get a placeholder, as in "-r, --role-arn
  // ARN".
  if (flag.kind != FlagKind::kSwitch) text += " " + ValuePlaceholder(flag);
  return text;
}

std::string FlagDescription(const Flag& flag) {
  std::string text = UsageWithoutQuotes(flag);
  if (!flag.env_var.empty()) text += " [$" + flag.env_var + "]";
  // Only text flags show their default, quoted by %q, so max-age ends in (default: "15m").
  if (flag.kind == FlagKind::kText && !flag.default_value.empty()) {
    text += Sprintf(" (default: %q)", flag.default_value);
  }
  return text;
}

}  // namespace

std::string App::AppHelp() const {
  // With a main command the program's help is that command's help. commands_ must then hold at
  // least one entry, because front() on an empty vector is undefined.
  if (main_command_) return CommandHelp(commands_.front());
  std::string text = Sprintf("%s - %s\n\n", name_, usage_);
  text += "USAGE:\n   " + name_ + " command [command options] [arguments...]\n\n";
  text += "VERSION:\n   " + version_ + "\n\n";
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& command : commands_) rows.emplace_back(command.name, command.usage);
  rows.emplace_back("help, h", "Shows a list of commands or help for one command");
  text += "COMMANDS:\n" + Columns(rows) + "\n";
  text += "GLOBAL OPTIONS:\n" +
          Columns({{"-h, --help", "show help"}, {"-v, --version", "print the version"}});
  return text;
}

// With a main command, the heading and usage line come from the program's own name and usage, and
// the command contributes only its flags and args_usage. Otherwise the command's name and usage
// are shown, without the version section and row.
std::string App::CommandHelp(const Command& command) const {
  if (main_command_) {
    // The program's own help: its usage, version and flags.
    std::string text = Sprintf("%s - %s\n\n", name_, usage_);
    text += "USAGE:\n   " + name_ + " [options]";
    if (!command.args_usage.empty()) text += " " + command.args_usage;
    text += "\n\nVERSION:\n   " + version_ + "\n\nOPTIONS:\n";
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& flag : command.flags) {
      rows.emplace_back(FlagNames(flag), FlagDescription(flag));
    }
    rows.emplace_back("-h, --help", "show help");
    rows.emplace_back("-v, --version", "print the version");
    return text + Columns(rows);
  }
  std::string text = Sprintf("%s %s - %s\n\n", name_, command.name, command.usage);
  text += "USAGE:\n   " + name_ + " " + command.name + " [command options]";
  if (!command.args_usage.empty()) text += " " + command.args_usage;
  text += "\n\nOPTIONS:\n";
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& flag : command.flags) rows.emplace_back(FlagNames(flag), FlagDescription(flag));
  rows.emplace_back("-h, --help", "show help");
  text += Columns(rows);
  return text;
}

}  // namespace brimhaven::cli
