#include "manager/poll_backoff.h"

#include <algorithm>

namespace brimhaven::manager {

std::chrono::milliseconds PollBackoff::Next() {
  // Doubling stops at the cap, which also keeps the shift far from overflowing.
  std::chrono::milliseconds nominal = kCap;
  if (failures_ < 16) nominal = std::min(kCap, kFirst * (std::int64_t{1} << failures_));
  ++failures_;
  const auto fifth = nominal.count() / 5;
  std::uniform_int_distribution<std::int64_t> jitter(-fifth, fifth);
  return nominal + std::chrono::milliseconds(jitter(random_));
}

}  // namespace brimhaven::manager
