#pragma once

#include <cstdint>
#include <string_view>

#include "core/result.h"

namespace brimhaven {

// A signed 64-bit base-10 number: an optional sign and digits, nothing else. Errors read
// `parsing "<text>": invalid syntax` or `parsing "<text>": value out of range`.
Result<std::int64_t> ParseInt64(std::string_view text);

}  // namespace brimhaven
