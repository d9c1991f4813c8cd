/*
 * Parses a text as a signed decimal 64-bit integer, reporting values out of range apart from bad
 * syntax.
 */
#include "core/parse_int.h"

#include <charconv>

#include "core/format.h"

namespace brimhaven {

Result<std::int64_t> ParseInt64(std::string_view text) {
  std::string_view digits = text;
  // from_chars takes a leading '-' but not '+'.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range) {
    return Errorf("parsing %q: value out of range", text);
  }
  // Trailing characters leave ptr short of the end. The last test refuses "+-5", which would pass
  // as -5 once the plus is removed.
  bool whole = !digits.empty() && ptr == digits.data() + digits.size() &&
               !(digits.size() != text.size() && digits.front() == '-');
  if (ec != std::errc() || !whole) return Errorf("parsing %q: invalid syntax", text);
  return value;
}

}  // namespace brimhaven
