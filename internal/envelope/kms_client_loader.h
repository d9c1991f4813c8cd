#pragma once

#include <memory>
#include <string>

#include "aws/services/kms/client.h"
#include "core/export.h"
#include "core/result.h"

namespace brimhaven::envelope {

// Where an Envelope gets the KMS client of a region. The manager's client loader implements it
// and keeps one client per region; implementations are thread-safe and return the same client
// for repeated requests for one region.
class BRIMHAVEN_EXPORT KMSClientLoader {
 public:
  virtual ~KMSClientLoader() = default;
  virtual Result<std::shared_ptr<aws::kms::API>> KMS(const std::string& region) = 0;
};

}  // namespace brimhaven::envelope
