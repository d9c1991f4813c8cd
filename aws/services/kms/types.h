#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "aws/protocol/types.h"
#include "core/secure_bytes.h"

namespace brimhaven::aws::kms {

// Member names follow the KMS API (2014-11-01). Plaintext data keys are SecureBytes, wiped when
// freed; the response bodies that carried them are wiped too.

using EncryptionContextType = std::map<std::string, std::string>;

struct GenerateDataKeyInput {
  std::string KeyId{};    // key id, ARN, alias name or alias ARN
  std::string KeySpec{};  // "AES_256", "AES_128"; empty: not sent (then NumberOfBytes is needed)
  std::optional<std::int32_t> NumberOfBytes{};
  EncryptionContextType EncryptionContext{};  // empty: not sent
  std::vector<std::string> GrantTokens{};
};

struct GenerateDataKeyOutput {
  Blob CiphertextBlob{};
  SecureBytes Plaintext{};
  std::string KeyId{};  // the ARN of the key that was used
};

struct DecryptInput {
  Blob CiphertextBlob{};
  EncryptionContextType EncryptionContext{};
  std::string KeyId{};                // empty: not sent (symmetric keys need none)
  std::string EncryptionAlgorithm{};  // empty: not sent
  std::vector<std::string> GrantTokens{};
};

struct DecryptOutput {
  std::string KeyId{};
  SecureBytes Plaintext{};
  std::string EncryptionAlgorithm{};
};

}  // namespace brimhaven::aws::kms
