#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/env.h"
#include "core/thread_safety.h"
#include "internal/stat/cloudwatch.h"
#include "internal/stat/metric.h"
#include "internal/stat/statistic_set.h"
#include "logging/logger.h"

namespace brimhaven::stat {

// Folds recorded values into one statistic set per (name, dimensions, resolution, time bucket)
// and hands them out as CloudWatch datums. Recording and Pop may run on any number of threads at
// once: one lock guards the table and is held only for the lookup and the arithmetic; key
// building and datum building happen outside it, and Pop swaps the whole table in constant time,
// so recorders never wait for a flush. Nothing here does I/O.
class batcher {
 public:
  // A null logger means NoopLogger. Key errors are reported there. `env` (null: the real one)
  // tells the time of the buckets.
  explicit batcher(logging::LoggerPtr logger, os::EnvPtr env = nullptr);
  batcher(const batcher&) = delete;
  batcher& operator=(const batcher&) = delete;

  // Records the value 1.0 for `metric`.
  void Increment(const Metric& metric);
  // Records `value` for `metric`. A value that is not finite is reported and dropped: CloudWatch
  // rejects the whole request that carries one, which would lose every other datum sent with it.
  void Measure(const Metric& metric, double value);
  // Every set gathered since the previous Pop, one datum per key in no particular order, each
  // with unit "Count"; the batcher is left empty. The bucket still being filled is taken too.
  std::vector<cw::MetricDatum> Pop();

  // The same for a borrowed metric (its bucket is always the current one).
  void Increment(const MetricRef& metric);
  void Measure(const MetricRef& metric, double value);

 private:
  using table = std::unordered_map<metricKey, statisticSet, MetricKeyHash, MetricKeyEqual>;

  void init();
  std::unique_ptr<table> popStats();
  timeBucket currentTimeBucket(std::chrono::nanoseconds resolution) const;
  template <typename Action>
  void withStatisticSetFor(const Metric& metric, Action&& action);
  template <typename Action>
  void withStatisticSetFor(std::string_view metricName, const std::vector<Dimension>& dimensions,
                           std::chrono::nanoseconds storageResolution, const timeBucket& bucket,
                           Action&& action);
  bool acceptable(std::string_view metricName, double value);

  logging::LoggerPtr Logger_;
  os::EnvPtr env_;
  std::once_flag initSync_;
  Mutex statsAccess_;
  std::unique_ptr<table> stats_ BRIMHAVEN_GUARDED_BY(statsAccess_);  // created by init()
};

}  // namespace brimhaven::stat
