#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/brimhaven-cli/bindings.h"
#include "core/result.h"
#include "core/secure_bytes.h"

namespace brimhaven::cli {

// The files export writes and import reads.
//   env:    export NAME='value'   one per line, for a POSIX shell's eval (a ' becomes '\'')
//   dotenv: NAME="value"          \\, \", \n and \r escaped; everything else as it is
//   json:   {"NAME": "value"}     one object; values must be UTF-8 text
enum class ValueFormat { kEnv, kDotenv, kJSON };

std::optional<ValueFormat> ParseValueFormat(std::string_view name);
const char* ValueFormatName(ValueFormat format);

// The whole file for the bindings and their values (same order). Refuses, naming the secret, a
// value the format cannot carry: a NUL byte in env and dotenv, text that is not UTF-8 in json.
Result<SecureBytes> FormatValues(ValueFormat format, const std::vector<Binding>& bindings,
                                 const std::vector<SecureBytes>& values);

// One entry of a file to import: a key as the file spells it and its value.
struct Entry {
  std::string key;
  SecureBytes value;
};

// The entries of a dotenv or json file (kEnv is not read: a shell, not a parser, reads that),
// in file order. dotenv: KEY=VALUE lines (an `export ` before the key allowed, blank lines and
// # comments skipped), the value bare (to the line's end or a " #"), in '...' as it stands, or
// in "..." with the escapes \\, \", \n, \r, \t, \$ and \'. Errors name the line (dotenv) or the
// key, never a value. A key given twice is refused.
Result<std::vector<Entry>> ParseValues(ValueFormat format, std::string_view text);

}  // namespace brimhaven::cli
