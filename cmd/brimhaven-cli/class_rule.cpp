/*
 * Checks the range before narrowing to eight bits, so 257 is refused instead of wrapping to 1.
 */
#include "cmd/brimhaven-cli/class_rule.h"

namespace brimhaven::cli {

std::optional<std::int8_t> SecretClassFromFlag(std::int64_t value) {
  if (value == 0) return std::int8_t{3};
  if (value >= 1 && value <= 4) return static_cast<std::int8_t>(value);
  return std::nullopt;
}

}  // namespace brimhaven::cli
