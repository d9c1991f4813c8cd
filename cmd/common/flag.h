#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brimhaven::cli {

enum class FlagKind {
  kText,    // takes a value: --name value, --name=value
  kSwitch,  // takes no value: --name (or --name=true/false)
  kInt,     // a signed 64-bit integer value
};

// One flag definition. A flag is accepted under each of its names, with one or two leading dashes
// (-r, --r, -role-arn, --role-arn). The value comes from the command line if given there, else
// from `env_var` if that variable is set, else from `default_value`.
struct Flag {
  std::vector<std::string> names;  // the long name first, then its aliases
  FlagKind kind = FlagKind::kText;
  // Help text. A word between backquotes names the flag's value in help ("Use `ARN` for ...").
  std::string usage;
  std::string env_var;        // empty: no environment fallback
  std::string default_value;  // text form of the default ("", "0", "brimhaven-production")

  // Where the parser stores the value before the handler runs; all null for flags that the
  // handlers read by name. At most one is set, matching `kind`.
  std::string* text_target = nullptr;
  bool* switch_target = nullptr;
  std::int64_t* int_target = nullptr;
  // Set to whether the flag was given on the command line (not from its environment variable or
  // its default), for programs that must tell an explicit flag from an absent one.
  bool* given_target = nullptr;
  // A text flag that may be given several times; the handler reads every value, in order, with
  // Context::Strings (String reads the last). No environment fallback, no default.
  bool repeatable = false;

  const std::string& name() const { return names.front(); }
  bool HasName(std::string_view name) const;
};

using Flags = std::vector<Flag>;

Flag TextFlag(std::vector<std::string> names, std::string usage, std::string env_var,
              std::string default_value, std::string* target);
Flag SwitchFlag(std::vector<std::string> names, std::string usage, bool* target);
Flag IntFlag(std::vector<std::string> names, std::string usage, std::int64_t* target);
Flag RepeatableTextFlag(std::vector<std::string> names, std::string usage);

// Integer text of a flag value: an optional sign, then decimal digits, or digits after a base
// prefix (0x hexadecimal, 0o or a leading 0 octal, 0b binary). Empty on syntax errors; sets
// *out_of_range for numbers that do not fit 64 bits.
std::optional<std::int64_t> ParseFlagInt(std::string_view text, bool* out_of_range = nullptr);

// A signed decimal 64-bit integer: optional "+" or "-", then decimal digits only.
std::optional<std::int64_t> ParseDecimalInt(std::string_view text);

// 1, 0, t, f, T, F, true, false, TRUE, FALSE, True, False.
std::optional<bool> ParseSwitchValue(std::string_view text);

// The value name that help shows for a flag ("ARN", "LEVEL", or "value"), and its usage text
// with the backquotes removed.
std::string ValuePlaceholder(const Flag& flag);
std::string UsageWithoutQuotes(const Flag& flag);

}  // namespace brimhaven::cli
