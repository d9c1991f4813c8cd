#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/error.h"

namespace brimhaven::manager {

// Where the proxy fallback transport reports its use of the proxy: request counts and timings
// (milliseconds), under names that carry the configured Pop label. Implementations must be safe
// for concurrent use.
class ProxyStatter {
 public:
  virtual ~ProxyStatter() = default;
  virtual Error Inc(std::string_view name, std::int64_t value, float rate) = 0;
  virtual Error Timing(std::string_view name, std::int64_t value, float rate) = 0;
};

class NoopProxyStatter final : public ProxyStatter {
 public:
  Error Inc(std::string_view, std::int64_t, float) override { return Error(); }
  Error Timing(std::string_view, std::int64_t, float) override { return Error(); }
};

using ProxyStatterPtr = std::shared_ptr<ProxyStatter>;

}  // namespace brimhaven::manager
