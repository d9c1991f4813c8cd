#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/export.h"
#include "core/result.h"
#include "internal/stat/statiface/dimension.h"

namespace brimhaven::stat {

using statiface::Dimension;

class batcher;

// The storage resolution used when a metric leaves it 0.
inline constexpr std::chrono::nanoseconds kDefaultStorageResolution = std::chrono::seconds(60);

// The start of a time bucket: whole seconds since the Unix epoch and nanoseconds within the
// second, always in UTC. Zero (both 0) means "not set".
struct BRIMHAVEN_EXPORT timeBucket {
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
struct BRIMHAVEN_EXPORT metricKey {
  // Despite its name, the full dimension text: the JSON array [name1, value1, name2, ...].
  std::string DimensionsHash;
  std::string MetricName;
  timeBucket TimeBucket;
  // After the 60-second default was applied.
  std::chrono::nanoseconds StorageResolution{0};

  bool operator==(const metricKey&) const = default;
};

// A metric key that borrows its texts: what recording looks up, so that a value for a key the
// table already holds costs no allocation. `hash` is MetricKeyHash of the same fields, computed
// before the table lock is taken.
struct BRIMHAVEN_EXPORT MetricKeyRef {
  std::string_view DimensionsHash;
  std::string_view MetricName;
  timeBucket TimeBucket;
  std::chrono::nanoseconds StorageResolution{0};
  std::size_t hash = 0;

  static std::size_t HashOf(std::string_view dimensionsHash, std::string_view metricName,
                            const timeBucket& bucket, std::chrono::nanoseconds resolution);
};

struct BRIMHAVEN_EXPORT MetricKeyHash {
  using is_transparent = void;
  std::size_t operator()(const metricKey& key) const {
    return MetricKeyRef::HashOf(key.DimensionsHash, key.MetricName, key.TimeBucket,
                                key.StorageResolution);
  }
  std::size_t operator()(const MetricKeyRef& ref) const { return ref.hash; }
};

struct BRIMHAVEN_EXPORT MetricKeyEqual {
  using is_transparent = void;
  bool operator()(const metricKey& a, const metricKey& b) const { return a == b; }
  bool operator()(const MetricKeyRef& a, const metricKey& b) const {
    return a.TimeBucket == b.TimeBucket && a.StorageResolution == b.StorageResolution &&
           a.MetricName == b.MetricName && a.DimensionsHash == b.DimensionsHash;
  }
  bool operator()(const metricKey& a, const MetricKeyRef& b) const { return (*this)(b, a); }
};

// Appends the dimension text of `dimensions` (see metricKey) to `out`.
BRIMHAVEN_EXPORT void AppendDimensionText(std::string& out,
                                          const std::vector<Dimension>& dimensions);

// What a caller names when it records a value: a CloudWatch metric name, its dimensions (their
// order is significant) and the width of its time bucket (0 means 60 seconds). Built by value
// and reusable; the time bucket is internal and filled only when a value is recorded.
class BRIMHAVEN_EXPORT Metric {
 public:
  Metric() = default;
  explicit Metric(std::string metricName, std::vector<Dimension> dimensions = {},
                  std::chrono::nanoseconds storageResolution = std::chrono::nanoseconds(0))
      : Dimensions(std::move(dimensions)),
        MetricName(std::move(metricName)),
        StorageResolution(storageResolution) {}

  std::vector<Dimension> Dimensions;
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

// A metric whose name and dimensions are borrowed for one recording: how the client records the
// names it derives ("<name>.success", ...) without building a Metric for each.
struct MetricRef {
  std::string_view MetricName;
  const std::vector<Dimension>& Dimensions;
  std::chrono::nanoseconds StorageResolution{0};
};

}  // namespace brimhaven::stat
