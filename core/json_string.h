#pragma once

#include <string>
#include <string_view>

namespace brimhaven {

// How a text becomes a JSON string. The styles differ on purpose: each must match bytes that
// something else computes or keeps.
enum class JsonStringStyle {
  // Escapes only what JSON requires (the quote, the backslash and control characters) and
  // copies every other byte as it is, so that any byte string, valid UTF-8 or not, survives a
  // round trip: the metric dimension text, which serves as a table key.
  kMinimal,
  // As Python's json.dumps writes a string with ensure_ascii: quotes, backslashes and control
  // characters escaped, every character outside " " to "~" as \uXXXX (UTF-16 surrogate pairs
  // above U+FFFF), bytes that are not UTF-8 as U+FFFD: the role credential cache, whose file
  // names must be the ones the AWS CLI computes from the same JSON.
  kPythonAscii,
  // Safe to embed in HTML: quotes, backslashes and control characters escaped, "<", ">" and
  // "&" as \u003c, \u003e and \u0026, the line separators U+2028 and U+2029 escaped, each
  // byte that is not part of valid UTF-8 as \ufffd, every other character as it is: the
  // heartbeat report body, whose bytes the inventory service has always received.
  kHtmlSafe,
};

// The two-character escape JSON has for `c` (\", \\, \b, \f, \n, \r, \t), or null: for writers that
// keep their bytes elsewhere than a std::string (secret values in wiped memory).
const char* JsonShortEscape(unsigned char c);

// Appends `text` to `out` as a quoted JSON string in `style`.
void AppendJsonString(std::string& out, std::string_view text, JsonStringStyle style);

}  // namespace brimhaven
