#pragma once

#include <cstddef>
#include <vector>

#include "internal/stat/cloudwatch.h"

namespace brimhaven::stat {

// A cursor over datums from which a flush takes requests of bounded size, in order.
struct metricDatumBatch {
  std::vector<cw::MetricDatum> Items;

  bool HasMore() const { return !Items.empty(); }
  // The first `maxLength` items (all of them when fewer remain); the rest stay in Items.
  std::vector<cw::MetricDatum> Pop(std::size_t maxLength);
};

}  // namespace brimhaven::stat
