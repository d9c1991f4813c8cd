#pragma once

#include <cstdint>
#include <optional>

namespace brimhaven::cli {

// The class flag of put, create and update: 0 means not given and stands for the default 3;
// 1 to 4 are used as they are; anything else is refused (nullopt).
std::optional<std::int8_t> SecretClassFromFlag(std::int64_t value);

}  // namespace brimhaven::cli
