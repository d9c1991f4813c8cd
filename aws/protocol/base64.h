#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "aws/protocol/types.h"
#include "core/result.h"
#include "core/secure_bytes.h"

namespace brimhaven::aws::protocol {

// Standard base64 (RFC 4648 alphabet, padded), the wire form of blob members.
std::string Base64Encode(std::span<const std::uint8_t> bytes);
inline std::string Base64Encode(std::string_view bytes) {
  return Base64Encode(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Decodes standard base64. Padding may be left out; whitespace, other characters or a
// truncated group are errors ("invalid base64 at byte N").
Result<Blob> Base64Decode(std::string_view text);
// The same into wiped memory, for data keys.
Result<SecureBytes> Base64DecodeSecure(std::string_view text);

}  // namespace brimhaven::aws::protocol
