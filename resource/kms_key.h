#pragma once

#include <string>

#include "core/export.h"

namespace brimhaven::resource {

// The KMS key that seals secrets. JSON keys: "region", "key_arn".
struct BRIMHAVEN_EXPORT KMSKey {
  std::string Region;
  std::string KeyARN;

  friend bool operator==(const KMSKey&, const KMSKey&) = default;
};

}  // namespace brimhaven::resource
