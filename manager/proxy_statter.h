#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/error.h"
#include "core/export.h"

namespace brimhaven::manager {

// Where the proxy fallback transport reports its use of the proxy: request counts and timings
// (milliseconds), under names that carry the configured Pop label.
//
// Contract for implementations: safe for concurrent use (requests of many threads report at
// once), and quick, since they are called on the request's own thread after each request sent
// through the proxy. The transport shares ownership (ProxyStatterPtr) for its own life. A
// returned error means the statistic was lost; the transport logs it as a warning and carries
// on, so it never fails or delays a request.
class BRIMHAVEN_EXPORT ProxyStatter {
 public:
  virtual ~ProxyStatter() = default;
  // Adds `value` to the counter `name`; `rate` is the sampling rate (1: every event).
  virtual Error Inc(std::string_view name, std::int64_t value, float rate) = 0;
  // Records one duration of `value` milliseconds under `name`, sampled at `rate`.
  virtual Error Timing(std::string_view name, std::int64_t value, float rate) = 0;
};

class BRIMHAVEN_EXPORT NoopProxyStatter final : public ProxyStatter {
 public:
  Error Inc(std::string_view, std::int64_t, float) override { return Error(); }
  Error Timing(std::string_view, std::int64_t, float) override { return Error(); }
};

using ProxyStatterPtr = std::shared_ptr<ProxyStatter>;

}  // namespace brimhaven::manager
