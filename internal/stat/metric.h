#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "internal/stat/cloudwatch.h"

namespace brimhaven::stat {

class batcher;

// The storage resolution used when a metric leaves it 0.
inline constexpr std::chrono::nanoseconds kDefaultStorageResolution = std::chrono::seconds(60);

// The start of a time bucket: whole seconds since the Unix epoch and nanoseconds within the
// second, always in UTC. Zero (both 0) means "not set".
struct timeBucket {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;

  bool IsZero() const { return seconds == 0 && nanos == 0; }
  std::chrono::system_clock::time_point TimePoint() const;
  static timeBucket FromTimePoint(std::chrono::system_clock::time_point t);
  // `t` rounded down to a whole multiple of `resolution`, counted from 0001-01-01 00:00:00 UTC.
  // A resolution that is not positive leaves `t` as it is.
  static timeBucket Truncate(std::chrono::system_clock::time_point t,
                             std::chrono::nanoseconds resolution);

  bool operator==(const timeBucket&) const = default;
};

// The key of the batcher's table. Two recordings fold into one statistic set exactly when all
// four fields are equal.
struct metricKey {
  // Despite its name, the full dimension text: the JSON array [name1, value1, name2, ...].
  std::string DimensionsHash;
  std::string MetricName;
  timeBucket TimeBucket;
  // After the 60-second default was applied.
  std::chrono::nanoseconds StorageResolution{0};

  bool operator==(const metricKey&) const = default;
};

struct metricKeyHash {
  std::size_t operator()(const metricKey& key) const;
};

// What a caller names when it records a value: a CloudWatch metric name, its dimensions (their
// order is significant) and the width of its time bucket (0 means 60 seconds). Built by value
// and reusable; the time bucket is internal and filled only when a value is recorded.
class Metric {
 public:
  Metric() = default;
  explicit Metric(std::string metricName, std::vector<cw::Dimension> dimensions = {},
                  std::chrono::nanoseconds storageResolution = std::chrono::nanoseconds(0))
      : Dimensions(std::move(dimensions)),
        MetricName(std::move(metricName)),
        StorageResolution(storageResolution) {}

  std::vector<cw::Dimension> Dimensions;
  std::string MetricName;
  std::chrono::nanoseconds StorageResolution{0};

  // The table key of this metric as it stands (bucket and resolution included). An absent
  // (empty) dimension name or value is keyed as the empty string.
  Result<metricKey> toKey() const;
  // Fills this metric from `key`. On error ("invalid dimension key" for an odd number of strings,
  // or the text's decoding error) nothing is changed.
  Error fromKey(const metricKey& key);

  const timeBucket& TimeBucket() const { return timeBucket_; }

 private:
  friend class batcher;
  timeBucket timeBucket_;
};

}  // namespace brimhaven::stat
