#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/export.h"
#include "core/result.h"
#include "core/secure_bytes.h"
#include "internal/envelope/encrypted_data_key.h"

namespace brimhaven::envelopeiface {

// The encryption context that binds a data key to one version of one secret.
using EncryptionContext = std::map<std::string, std::string>;

// What a seal produces: the stored form of the data key and nonce ‖ ciphertext ‖ tag.
struct Sealed {
  envelope::EncryptedDataKey DataKey;
  std::vector<std::uint8_t> Ciphertext;
};

// The sealing engine the manager holds; tests and embedders may replace it. Implementations
// are safe for concurrent use and keep no data key between calls.
class BRIMHAVEN_EXPORT Enveloper {
 public:
  virtual ~Enveloper() = default;
  // Opens `ciphertext` with the data key that KMS decrypts from `dataKey` under `ctxt`.
  virtual Result<SecureBytes> Open(const envelope::EncryptedDataKey& dataKey,
                                   std::span<const std::uint8_t> ciphertext,
                                   const EncryptionContext& ctxt) = 0;
  // Seals `plaintext` under a fresh data key bound to `ctxt`.
  virtual Result<Sealed> Seal(const EncryptionContext& ctxt,
                              std::span<const std::uint8_t> plaintext) = 0;
};

using EnveloperPtr = std::shared_ptr<Enveloper>;

}  // namespace brimhaven::envelopeiface
