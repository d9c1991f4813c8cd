#pragma once

#include <cstddef>

namespace brimhaven::manager {

// The largest value a secret can hold. Its sealed form (12 bytes of nonce and 16 of tag around
// the value) is stored in base64 in the main item and again in the audit entry, and an item
// holds at most 400 KB: beyond this, the sealed value alone would not fit. The name and the
// other attributes take a little more, which the writes check exactly before they send.
inline constexpr std::size_t kMaxValueSize = 400 * 1024 / 4 * 3 - 28;

}  // namespace brimhaven::manager
