#pragma once

#include <string>

namespace brimhaven::resource {

// The KMS key that seals secrets. JSON keys: "region", "key_arn".
struct KMSKey {
  std::string Region;
  std::string KeyARN;

  friend bool operator==(const KMSKey&, const KMSKey&) = default;
};

}  // namespace brimhaven::resource
