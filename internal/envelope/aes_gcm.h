#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/secure_bytes.h"

namespace brimhaven::envelope {

// Sizes of the sealed-value layout: nonce ‖ ciphertext ‖ tag.
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kSealOverhead = kNonceSize + kTagSize;

// Seals `plaintext` with AES-GCM under `key` (16, 24 or 32 bytes; 32 gives AES-256), a fresh
// random 12-byte nonce and `data` as additional authenticated data. Returns
// nonce ‖ ciphertext ‖ tag, always kSealOverhead bytes longer than the plaintext.
Result<std::vector<std::uint8_t>> encrypt(std::span<const std::uint8_t> key,
                                          std::span<const std::uint8_t> plaintext,
                                          std::string_view data);

// Opens what encrypt produced. A wrong key, wrong additional data, a changed byte or a value
// too short for its tag fail with "cipher: message authentication failed"; no partial plaintext
// is ever returned.
Result<SecureBytes> decrypt(std::span<const std::uint8_t> key,
                            std::span<const std::uint8_t> ciphertext, std::string_view data);

// The error of a tag that does not verify.
extern const Error ErrOpen;

}  // namespace brimhaven::envelope
