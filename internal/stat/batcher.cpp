#include "internal/stat/batcher.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "logging/noop_logger.h"

namespace brimhaven::stat {

batcher::batcher(logging::LoggerPtr logger, os::EnvPtr env)
    : Logger_(logger ? std::move(logger) : logging::Noop()), env_(os::EnvOrReal(std::move(env))) {}

void batcher::init() {
  std::call_once(initSync_, [this] {
    MutexLock lock(statsAccess_);
    stats_ = std::make_unique<table>();
  });
}

void batcher::Increment(const Metric& metric) {
  init();
  withStatisticSetFor(metric, [](statisticSet& set) { set.Increment(); });
}

void batcher::Measure(const Metric& metric, double value) {
  init();
  if (!acceptable(metric.MetricName, value)) return;
  withStatisticSetFor(metric, [value](statisticSet& set) { set.Record(value); });
}

void batcher::Increment(const MetricRef& metric) {
  init();
  withStatisticSetFor(metric.MetricName, metric.Dimensions, metric.StorageResolution, {},
                      [](statisticSet& set) { set.Increment(); });
}

void batcher::Measure(const MetricRef& metric, double value) {
  init();
  if (!acceptable(metric.MetricName, value)) return;
  withStatisticSetFor(metric.MetricName, metric.Dimensions, metric.StorageResolution, {},
                      [value](statisticSet& set) { set.Record(value); });
}

bool batcher::acceptable(std::string_view metricName, double value) {
  if (std::isfinite(value)) return true;
  Logger_->Errorf("dropping value %v of metric %s: CloudWatch accepts only finite values",
                  {value, metricName});
  return false;
}

timeBucket batcher::currentTimeBucket(std::chrono::nanoseconds resolution) const {
  return timeBucket::Truncate(env_->Now(), resolution);
}

template <typename Action>
void batcher::withStatisticSetFor(const Metric& metric, Action&& action) {
  withStatisticSetFor(metric.MetricName, metric.Dimensions, metric.StorageResolution,
                      metric.timeBucket_, std::forward<Action>(action));
}

template <typename Action>
void batcher::withStatisticSetFor(std::string_view metricName,
                                  const std::vector<Dimension>& dimensions,
                                  std::chrono::nanoseconds storageResolution,
                                  const timeBucket& presetBucket, Action&& action) {
  // The caller's metric stays untouched: the key gets the defaulted resolution and the bucket.
  auto resolution = storageResolution.count() == 0 ? kDefaultStorageResolution : storageResolution;
  timeBucket bucket = presetBucket.IsZero() ? currentTimeBucket(resolution) : presetBucket;

  // The key is first looked up with borrowed texts and a hash computed outside the lock, so that
  // a value for a key the table already holds allocates nothing. The dimension text is built in
  // a buffer that each thread reuses. (Its encoding cannot fail: every byte string has one.)
  thread_local std::string dimensionText;
  dimensionText.clear();
  AppendDimensionText(dimensionText, dimensions);
  MetricKeyRef ref{dimensionText, metricName, bucket, resolution,
                   MetricKeyRef::HashOf(dimensionText, metricName, bucket, resolution)};
  {
    MutexLock lock(statsAccess_);
    if (auto found = stats_->find(ref); found != stats_->end()) {
      action(found->second);
      return;
    }
  }
  // A new key: its owned copy is built outside the lock. Another thread may have added the same
  // key meanwhile; try_emplace then finds that one.
  metricKey key{dimensionText, std::string(metricName), bucket, resolution};
  MutexLock lock(statsAccess_);
  action(stats_->try_emplace(std::move(key)).first->second);
}

std::unique_ptr<batcher::table> batcher::popStats() {
  auto taken = std::make_unique<table>();
  {
    MutexLock lock(statsAccess_);
    stats_.swap(taken);
  }
  return taken;
}

std::vector<cw::MetricDatum> batcher::Pop() {
  init();
  std::unique_ptr<table> taken = popStats();
  std::vector<cw::MetricDatum> datums;
  datums.reserve(taken->size());
  for (const auto& [key, set] : *taken) {
    Metric metric;
    if (Error err = metric.fromKey(key); !err.ok()) {
      // Without its name and bucket the set cannot be sent; a datum without a name would make
      // CloudWatch refuse the whole request it travels in.
      Logger_->Errorf("error popping metricKey: %s", {err});
      continue;
    }
    cw::MetricDatum datum;
    datum.Dimensions.reserve(metric.Dimensions.size());
    for (auto& dimension : metric.Dimensions) {
      datum.Dimensions.push_back(
          cw::Dimension{std::move(dimension.Name), std::move(dimension.Value)});
    }
    datum.MetricName = key.MetricName;
    datum.StatisticValues = set.StatisticSet();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(key.StorageResolution).count();
    datum.StorageResolution = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(seconds, std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max()));
    datum.Timestamp = key.TimeBucket.TimePoint();
    datum.Unit = "Count";
    datums.push_back(std::move(datum));
  }
  return datums;
}

}  // namespace brimhaven::stat
