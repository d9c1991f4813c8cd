#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brimhaven::envelope {

// The stored form of a data key: the data key as KMS encrypted it, and where to open it.
struct EncryptedDataKey {
  std::string KeyARN;               // ARN of the KMS key that encrypted the data key
  std::string Region;               // region of the KMS endpoint to open it with
  std::vector<std::uint8_t> Value;  // the KMS ciphertext blob
};

}  // namespace brimhaven::envelope
