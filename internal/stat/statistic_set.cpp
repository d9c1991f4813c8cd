/*
 * Folds recorded values into a running sum, count, minimum and maximum for CloudWatch; recording 3
 * and then 1 gives 4, 2, 1 and 3.
 */
#include "internal/stat/statistic_set.h"

namespace brimhaven::stat {

void statisticSet::Increment() { Record(1.0); }

void statisticSet::Record(double value) {
  if (!initialized_) {
    initialized_ = true;
    minimum_ = value;
    maximum_ = value;
  }
  sum_ += value;
  sampleCount_ += 1;
  if (value < minimum_) minimum_ = value;
  if (value > maximum_) maximum_ = value;
}

// A set without recordings yields zeros throughout.
cw::StatisticSet statisticSet::StatisticSet() const {
  cw::StatisticSet set;
  set.Maximum = maximum_;
  set.Minimum = minimum_;
  set.SampleCount = static_cast<double>(sampleCount_);
  set.Sum = sum_;
  return set;
}

}  // namespace brimhaven::stat
