/*
 * Builds flag definitions, turns their text values into numbers and booleans, and extracts the
 * parts of a usage text that help shows. The factory functions fill a Flag for one kind each and
 * leave the target pointers of the other kinds null. Both integer parsers strip the sign, and
 * ParseFlagInt also a base prefix, before ParseDigits does the range-checked conversion. Parse
 * failures come back as an empty optional, so callers choose their own fallback.
 */
#include "cmd/common/flag.h"

#include <limits>

namespace brimhaven::cli {

bool Flag::HasName(std::string_view name) const {
  for (const auto& n : names) {
    if (n == name) return true;
  }
  return false;
}

Flag TextFlag(std::vector<std::string> names, std::string usage, std::string env_var,
              std::string default_value, std::string* target) {
  Flag flag;
  flag.names = std::move(names);
  flag.kind = FlagKind::kText;
  flag.usage = std::move(usage);
  flag.env_var = std::move(env_var);
  flag.default_value = std::move(default_value);
  flag.text_target = target;
  return flag;
}

Flag RepeatableTextFlag(std::vector<std::string> names, std::string usage) {
  Flag flag = TextFlag(std::move(names), std::move(usage), "", "", nullptr);
  flag.repeatable = true;
  return flag;
}

Flag SwitchFlag(std::vector<std::string> names, std::string usage, bool* target) {
  Flag flag;
  flag.names = std::move(names);
  flag.kind = FlagKind::kSwitch;
  flag.usage = std::move(usage);
  flag.default_value = "false";
  flag.switch_target = target;
  return flag;
}

Flag IntFlag(std::vector<std::string> names, std::string usage, std::int64_t* target) {
  Flag flag;
  flag.names = std::move(names);
  flag.kind = FlagKind::kInt;
  flag.usage = std::move(usage);
  flag.default_value = "0";
  flag.int_target = target;
  return flag;
}

namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // 99 exceeds every base used here (2, 8, 10, 16), so the single test against the base rejects
  // both foreign characters and digits too large for it.
  return 99;
}

// Digits in `base` with an optional sign already removed; the magnitude may reach 2^63 so that
// the most negative number parses.
std::optional<std::int64_t> ParseDigits(std::string_view digits, int base, bool negative,
                                        bool* out_of_range) {
  if (out_of_range) *out_of_range = false;
  if (digits.empty()) return std::nullopt;
  const std::uint64_t limit =
      negative ? std::uint64_t{1} << 63
               : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::uint64_t value = 0;
  bool overflow = false;
  for (char c : digits) {
    int d = DigitValue(c);
    if (d >= base) return std::nullopt;
    // Tested before multiplying, so the unsigned arithmetic cannot wrap. With limit
    // 9223372036854775807, base 10 and value 922337203685477580, a next digit 7 passes because
    // (limit - 7) / 10 equals value, while 8 gives a quotient one lower and counts as overflow.
    if (value > (limit - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) {
      overflow = true;  // keep scanning: a later bad digit is a syntax error, not a range error
      continue;
    }
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
  }
  if (overflow) {
    if (out_of_range) *out_of_range = true;
    return std::nullopt;
  }
  // Negates in unsigned arithmetic: a magnitude of 2^63 has no positive int64_t form, yet 0 - 2^63
  // wraps to the bit pattern of the minimum.
  if (negative) return static_cast<std::int64_t>(0 - value);
  return static_cast<std::int64_t>(value);
}

}  // namespace

std::optional<std::int64_t> ParseFlagInt(std::string_view text, bool* out_of_range) {
  if (out_of_range) *out_of_range = false;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  // A lone "0" stays decimal, since a prefix needs two characters. "010" is octal 8, "08" fails
  // because 8 is no octal digit, and "0x" fails because no digits are left.
  if (text.size() >= 2 && text[0] == '0') {
    switch (text[1]) {
      case 'x':
      case 'X':
        base = 16;
        text.remove_prefix(2);
        break;
      case 'o':
      case 'O':
        base = 8;
        text.remove_prefix(2);
        break;
      case 'b':
      case 'B':
        base = 2;
        text.remove_prefix(2);
        break;
      default:
        base = 8;
        text.remove_prefix(1);
        break;
    }
  }
  return ParseDigits(text, base, negative, out_of_range);
}

std::optional<std::int64_t> ParseDecimalInt(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  return ParseDigits(text, 10, negative, nullptr);
}

std::optional<bool> ParseSwitchValue(std::string_view text) {
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (text == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (text == f) return false;
  }
  return std::nullopt;
}

std::string ValuePlaceholder(const Flag& flag) {
  auto open = flag.usage.find('`');
  if (open != std::string::npos) {
    auto close = flag.usage.find('`', open + 1);
    // An unclosed backquote falls through to "value". In "Use `ARN` for ..." the quotes sit at 4
    // and 8, so substr(5, 3) gives "ARN".
    if (close != std::string::npos) return flag.usage.substr(open + 1, close - open - 1);
  }
  return "value";
}

std::string UsageWithoutQuotes(const Flag& flag) {
  std::string text;
  for (char c : flag.usage) {
    if (c != '`') text.push_back(c);
  }
  return text;
}

}  // namespace brimhaven::cli
