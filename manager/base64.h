#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/secure_bytes.h"

namespace brimhaven::manager {

// Standard base64 (RFC 4648 alphabet, padded), the form of every byte string stored in items.
std::string Base64Encode(std::span<const std::uint8_t> bytes);
// Encodes into a buffer that is wiped when freed (for generated plaintext).
SecureBytes Base64EncodeSecure(std::span<const std::uint8_t> bytes);

// Strict decoding: padding required, no characters outside the alphabet (line breaks are
// skipped). Fails with "illegal base64 data at input byte N".
Result<std::vector<std::uint8_t>> Base64Decode(std::string_view text);

}  // namespace brimhaven::manager
