/*
 * Hands out queued datums from the front by moving them, so 45 items popped 20 at a time come out
 * as 20, 20 and 5.
 */
#include "internal/stat/metric_datum_batch.h"

#include <iterator>

namespace brimhaven::stat {

std::vector<cw::MetricDatum> metricDatumBatch::Pop(std::size_t maxLength) {
  if (maxLength >= Items.size()) {
    std::vector<cw::MetricDatum> all;
    all.swap(Items);
    return all;
  }
  auto split = Items.begin() + static_cast<std::ptrdiff_t>(maxLength);
  std::vector<cw::MetricDatum> head(std::make_move_iterator(Items.begin()),
                                    std::make_move_iterator(split));
  Items.erase(Items.begin(), split);
  return head;
}

}  // namespace brimhaven::stat
