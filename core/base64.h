#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/secure_bytes.h"

namespace brimhaven {

// Standard base64 (RFC 4648 alphabet, padded): the wire form of AWS blob members and the form
// of every byte string stored in items.
std::string Base64Encode(std::span<const std::uint8_t> bytes);
inline std::string Base64Encode(std::string_view bytes) {
  return Base64Encode(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}
// Encodes into a buffer that is wiped when freed (for generated plaintext).
SecureBytes Base64EncodeSecure(std::span<const std::uint8_t> bytes);

// How strictly a text is decoded. Both ignore unused low bits in the last group, as the AWS
// SDKs and most platforms' decoders do, so that values written by other tools stay readable.
enum class Base64Mode {
  // AWS wire data: padding may be left out; whitespace, other characters or a truncated group
  // fail with "invalid base64 at byte N".
  kWire,
  // Stored data: padding required, line breaks skipped, anything else outside the alphabet
  // fails with "illegal base64 data at input byte N".
  kStored,
};

Result<std::vector<std::uint8_t>> Base64Decode(std::string_view text, Base64Mode mode);
// The same into wiped memory, for data keys and plaintext.
Result<SecureBytes> Base64DecodeSecure(std::string_view text, Base64Mode mode);

}  // namespace brimhaven
