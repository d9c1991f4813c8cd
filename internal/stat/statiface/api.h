#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/export.h"
#include "internal/stat/metric.h"
#include "internal/stat/statiface/dimension.h"

namespace brimhaven::statiface {

// The metric recorder: how the manager counts and times its operations. Recording only updates
// memory on the caller's thread and never reports an error. Implementations are thread-safe.
class BRIMHAVEN_EXPORT API {
 public:
  virtual ~API() = default;

  // Counts one event of `metric`.
  virtual void Increment(const stat::Metric& metric) = 0;
  // Records one measured value of `metric`.
  virtual void Measure(const stat::Metric& metric, double value) = 0;
  // Runs `operation` and records its outcome under metricName + ".success" (no dimensions),
  // metricName + ".failure" or metricName + ".latency" (with `dimensions`). Returns the
  // operation's own error unchanged.
  virtual Error WithMeasuredResult(std::string_view metricName,
                                   const std::vector<Dimension>& dimensions,
                                   const std::function<Error()>& operation) = 0;
};

using APIPtr = std::shared_ptr<API>;

}  // namespace brimhaven::statiface
