#pragma once

#include <string>

#include "core/export.h"

namespace brimhaven::statiface {

// A name and value that qualify a metric (a secret's name, a key's ARN). The recorder keeps the
// order in which a caller lists them; the CloudWatch flusher turns them into its wire type.
struct BRIMHAVEN_EXPORT Dimension {
  std::string Name{};
  std::string Value{};

  bool operator==(const Dimension&) const = default;
};

}  // namespace brimhaven::statiface
