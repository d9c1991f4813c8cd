#pragma once

#include <cstdint>

#include "internal/stat/cloudwatch.h"

namespace brimhaven::stat {

// The running statistics of one metric key. Not synchronised: the batcher touches a set only
// under its table lock, or alone after it has taken the table away.
class statisticSet {
 public:
  // Records the value 1.0.
  void Increment();
  // The first value sets minimum and maximum to itself, so a set never reports an extreme that
  // no caller recorded.
  void Record(double value);
  cw::StatisticSet StatisticSet() const;

 private:
  bool initialized_ = false;  // the once-guard of the first-value initialisation
  double sum_ = 0;
  std::int64_t sampleCount_ = 0;
  double minimum_ = 0;
  double maximum_ = 0;
};

}  // namespace brimhaven::stat
