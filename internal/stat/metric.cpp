/*
 * Turns a recorded metric into the key it is stored under and back again. A point in time is
 * rounded down to a bucket, the dimensions become one JSON text, and these are hashed together
 * with the name and resolution. toKey and fromKey are opposites: AppendDimensionText writes the
 * text that DecodeDimensionText reads, so the two formats must change together.
 */
#include "internal/stat/metric.h"

#include <string_view>

#include "core/json_string.h"
#include "internal/stat/dimension_text.h"

namespace brimhaven::stat {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
// Seconds from 0001-01-01 00:00:00 UTC to the Unix epoch (719,162 days).
constexpr std::int64_t kSecondsFromYearOneToUnix = 62'135'596'800;

void HashCombine(std::size_t& seed, std::size_t value) {
  // Shifting the seed into the mix makes the result depend on the order in which fields are
  // combined.
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

std::chrono::system_clock::time_point timeBucket::TimePoint() const {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos)));
}

timeBucket timeBucket::FromTimePoint(std::chrono::system_clock::time_point t) {
  auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch());
  // Floor, not a plain cast, keeps nanos from 0 to 999,999,999 before 1970 too: half a second
  // before the epoch becomes seconds -1 and nanos 500,000,000.
  auto secs = std::chrono::floor<std::chrono::seconds>(since_epoch);
  return timeBucket{secs.count(), static_cast<std::int32_t>((since_epoch - secs).count())};
}

timeBucket timeBucket::Truncate(std::chrono::system_clock::time_point t,
                                std::chrono::nanoseconds resolution) {
  timeBucket exact = FromTimePoint(t);
  if (resolution.count() <= 0) return exact;
  // Year one and the Unix epoch are whole days apart, so for a resolution that divides a day
  // (every resolution CloudWatch accepts) counting from 1970 gives the same bucket.
  constexpr std::int64_t kNanosPerDay = 86'400 * kNanosPerSecond;
  if (kNanosPerDay % resolution.count() == 0) {
    auto since_unix = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch());
    auto remainder = since_unix % resolution;
    // A C++ remainder takes the sign of the dividend. For 10 seconds before the epoch at a
    // 60-second resolution, -10 becomes 50 and the bucket starts at -60, not 0.
    if (remainder.count() < 0) remainder += resolution;
    auto start = since_unix - remainder;
    auto secs = std::chrono::floor<std::chrono::seconds>(start);
    return timeBucket{secs.count(), static_cast<std::int32_t>((start - secs).count())};
  }
  // Nanoseconds since year one overflow 64 bits, so count in 128.
  __int128 since_year_one =
      (static_cast<__int128>(exact.seconds) + kSecondsFromYearOneToUnix) * kNanosPerSecond +
      exact.nanos;
  __int128 res = resolution.count();
  // With a 7-second resolution the origin matters: the epoch is 62,135,596,800 seconds after year
  // one, remainder 4, so its bucket starts at Unix second -4, where counting from 1970 would give
  // 0.
  __int128 remainder = since_year_one % res;
  if (remainder < 0) remainder += res;  // times before year one still round down
  __int128 start = since_year_one - remainder;
  __int128 unix_nanos = start - static_cast<__int128>(kSecondsFromYearOneToUnix) * kNanosPerSecond;
  __int128 secs = unix_nanos / kNanosPerSecond;
  __int128 nanos = unix_nanos % kNanosPerSecond;
  // Division truncates toward zero, so a start of -1.25 seconds splits into -1 and -250,000,000
  // and is corrected here to -2 and 750,000,000.
  if (nanos < 0) {
    nanos += kNanosPerSecond;
    secs -= 1;
  }
  return timeBucket{static_cast<std::int64_t>(secs), static_cast<std::int32_t>(nanos)};
}

std::size_t MetricKeyRef::HashOf(std::string_view dimensionsHash, std::string_view metricName,
                                 const timeBucket& bucket, std::chrono::nanoseconds resolution) {
  std::size_t seed = std::hash<std::string_view>()(dimensionsHash);
  HashCombine(seed, std::hash<std::string_view>()(metricName));
  HashCombine(seed, std::hash<std::int64_t>()(bucket.seconds));
  HashCombine(seed, std::hash<std::int32_t>()(bucket.nanos));
  HashCombine(seed, std::hash<std::int64_t>()(resolution.count()));
  return seed;
}

void AppendDimensionText(std::string& out, const std::vector<Dimension>& dimensions) {
  std::size_t size = out.size() + 2;
  // Six extra bytes cover four quotes and two commas. Escapes can need more, and then the string
  // simply grows.
  for (const auto& d : dimensions) size += d.Name.size() + d.Value.size() + 6;
  out.reserve(size);
  out.push_back('[');
  bool first = true;
  for (const auto& d : dimensions) {
    if (!first) out.push_back(',');
    first = false;
    AppendJsonString(out, d.Name, JsonStringStyle::kMinimal);
    out.push_back(',');
    AppendJsonString(out, d.Value, JsonStringStyle::kMinimal);
  }
  out.push_back(']');
}

Result<metricKey> Metric::toKey() const {
  metricKey key;
  AppendDimensionText(key.DimensionsHash, Dimensions);
  key.MetricName = MetricName;
  key.TimeBucket = timeBucket_;
  key.StorageResolution = StorageResolution;
  return key;
}

Error Metric::fromKey(const metricKey& key) {
  auto strings = DecodeDimensionText(key.DimensionsHash);
  if (!strings.ok()) return strings.error();
  // Names and values alternate, so an odd count leaves a name without its value. An empty array
  // passes and gives no dimensions.
  if (strings->size() % 2 != 0) return Error::New("invalid dimension key");
  std::vector<Dimension> dimensions;
  dimensions.reserve(strings->size() / 2);
  for (std::size_t i = 0; i < strings->size(); i += 2) {
    dimensions.push_back(Dimension{std::move((*strings)[i]), std::move((*strings)[i + 1])});
  }
  MetricName = key.MetricName;
  timeBucket_ = key.TimeBucket;
  Dimensions = std::move(dimensions);
  StorageResolution = key.StorageResolution;
  return Error();
}

}  // namespace brimhaven::stat
