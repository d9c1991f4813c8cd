/*
 * Checks how a metric becomes an aggregation key and back. A metric's dimensions are flattened
 * into a JSON array of strings that serves as part of the key, so the first tests cover that
 * text's encoder and decoder, the next ones toKey and fromKey, and the last one the truncation of
 * times to buckets.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/stat/dimension_text.h"
#include "internal/stat/metric.h"
#include "tests/support/test_util.h"

namespace brimhaven::stat {
namespace {

using namespace std::chrono_literals;

std::chrono::system_clock::time_point utc(int year, unsigned month, unsigned day, int hour,
                                          int minute, int second,
                                          std::chrono::nanoseconds sub = {}) {
  std::chrono::sys_days date =
      std::chrono::year(year) / std::chrono::month(month) / std::chrono::day(day);
  // The sum counts nanoseconds and the system clock may tick more coarsely, so the conversion has
  // to be explicit. The tests pass whole milliseconds.
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      date + std::chrono::hours(hour) + std::chrono::minutes(minute) +
      std::chrono::seconds(second) + sub);
}

TEST(MetricKeyTest, DimensionTextRoundTripsEveryString) {
  static const struct {
    const char* what;
    std::vector<std::string> strings;
  } cases[] = {
      {"empty list", {}},
      {"empty strings", {"", ""}},
      {"quotes and backslashes", {"say \"hi\"", "C:\\path\\", "\\\"", "\"\""}},
      {"control characters", {"a\nb\tc\rd", std::string("nul\0byte", 8), "\x01\x1f\x7f\b\f"}},
      {"unicode", {"caf\xc3\xa9", "\xe2\x82\xac 5", "\xf0\x9f\x94\x91", "\xe2\x80\xa8"}},
      {"not utf-8", {"\xff\xfe", "\xc3", "\xed\xa0\x80", "\x80"}},
      {"json look-alikes", {"[\"a\",\"b\"]", "]", ",", "\\u0041", "</script>&"}},
  };
  // Besides the round trip, encoding the decoded list must give the identical text, because keys
  // are compared by their text. Bytes that are not UTF-8 must survive too.
  for (const auto& c : cases) {
    std::string text = EncodeDimensionText(c.strings);
    auto decoded = DecodeDimensionText(text);
    ASSERT_OK(decoded) << c.what << ": " << text;
    EXPECT_EQ(*decoded, c.strings) << c.what << ": " << text;
    EXPECT_EQ(EncodeDimensionText(*decoded), text) << c.what;
  }
}

TEST(MetricKeyTest, EveryByteAtEveryPositionRoundTrips) {
  // Long strings take the word-at-a-time scan: put each byte value at each offset of a word.
  for (int byte = 0; byte < 256; ++byte) {
    // With 8-byte words, 19 offsets cover two full words and a tail of three bytes. The doubled
    // string repeats the byte 19 places later, so offset 0 is also tried at 19, which is position
    // 3 of its word.
    for (std::size_t at = 0; at < 19; ++at) {
      std::string text = "plain-text-of-19-ch";
      text[at] = static_cast<char>(byte);
      std::string encoded = EncodeDimensionText({text, text + text});
      auto decoded = DecodeDimensionText(encoded);
      ASSERT_OK(decoded) << "byte " << byte << " at " << at;
      ASSERT_EQ(*decoded, (std::vector<std::string>{text, text + text}))
          << "byte " << byte << " at " << at;
    }
  }
}

TEST(MetricKeyTest, DecodesForeignJSON) {
  auto decoded =
      DecodeDimensionText(" [ \"caf\\u00e9\" ,\"\\ud83d\\udd11\", \"\\/\\b\\f\\n\\r\\t\" ] ");
  ASSERT_OK(decoded);
  EXPECT_EQ(*decoded, (std::vector<std::string>{"caf\xc3\xa9", "\xf0\x9f\x94\x91", "/\b\f\n\r\t"}));
}

TEST(MetricKeyTest, RejectsTextThatIsNotAnArrayOfStrings) {
  for (const char* text : {"", "null", "{}", "[1]", "[\"a\"", "[\"a\",]", "[\"a\"] x", "[\"\\x\"]",
                           "[\"\\ud800\"]", "[\"\\udc00\"]", "[\"\\u12\"]", "[\"a\nb\"]", "[,]"}) {
    auto decoded = DecodeDimensionText(text);
    EXPECT_FALSE(decoded.ok()) << text;
    // EXPECT_FALSE does not end the test, so the error is read only when there is one.
    if (!decoded.ok()) {
      EXPECT_EQ(decoded.error().message().rfind("invalid dimension text: ", 0), 0u)
          << decoded.error().message();
    }
  }
}

TEST(MetricKeyTest, KeyTextIsTheFlatListOfNamesAndValues) {
  // Three dimensions give six strings. Empty names and values keep their places; dropping one
  // would shift each later name and value.
  Metric metric("secret.Seal", {{"SecretName", "a/b/c"}, {"Empty", ""}, {"", "v"}});
  auto key = metric.toKey();
  ASSERT_OK(key);
  EXPECT_EQ(key->DimensionsHash, R"(["SecretName","a/b/c","Empty","","","v"])");
  EXPECT_EQ(key->MetricName, "secret.Seal");

  // No dimensions still gives "[]" and not an empty text, which the decoder rejects.
  auto bare = Metric("secret.get").toKey();
  ASSERT_OK(bare);
  EXPECT_EQ(bare->DimensionsHash, "[]");
}

TEST(MetricKeyTest, OrderAndValuesOfDimensionsMakeDistinctKeys) {
  auto ab = Metric("m", {{"A", "1"}, {"B", "2"}}).toKey();
  auto ba = Metric("m", {{"B", "2"}, {"A", "1"}}).toKey();
  auto ab3 = Metric("m", {{"A", "1"}, {"B", "3"}}).toKey();
  // A name/value split that would collide in a naive concatenation.
  auto shifted = Metric("m", {{"A\",\"1", "B"}, {"2", ""}}).toKey();
  ASSERT_OK(ab);
  EXPECT_EQ(*ab, *Metric("m", {{"A", "1"}, {"B", "2"}}).toKey());
  EXPECT_NE(*ab, *ba);
  EXPECT_NE(*ab, *ab3);
  // Without escaping, the first name of shifted would read as the two strings A and 1, and its
  // text would start with all four strings of ab. The escaped quotes keep it one name.
  EXPECT_NE(ab->DimensionsHash, shifted->DimensionsHash);
}

TEST(MetricKeyTest, FromKeyRestoresTheMetric) {
  // The time is the start of a minute, a multiple of the 60s resolution, so truncating it again
  // changes nothing and the rebuilt key can equal this one.
  metricKey key{R"(["SecretName","x\"y","KMSKeyARN",""])", "Decrypt",
                timeBucket::FromTimePoint(utc(2026, 12, 16, 12, 34, 0)), 60s};
  Metric metric;
  ASSERT_OK(metric.fromKey(key));
  EXPECT_EQ(metric.MetricName, "Decrypt");
  ASSERT_EQ(metric.Dimensions.size(), 2u);
  EXPECT_EQ(metric.Dimensions[0].Name, "SecretName");
  EXPECT_EQ(metric.Dimensions[0].Value, "x\"y");
  EXPECT_EQ(metric.Dimensions[1].Name, "KMSKeyARN");
  EXPECT_EQ(metric.Dimensions[1].Value, "");
  EXPECT_EQ(metric.StorageResolution, 60s);
  EXPECT_EQ(metric.TimeBucket(), key.TimeBucket);
  auto again = metric.toKey();
  ASSERT_OK(again);
  EXPECT_EQ(*again, key);
}

TEST(MetricKeyTest, FromKeyFailsWithoutChangingTheMetric) {
  Metric metric("keep", {{"N", "V"}}, 1s);
  // Three strings cannot be split into name and value pairs, though the text itself decodes.
  Error odd = metric.fromKey(metricKey{R"(["a","b","c"])", "other", {}, 60s});
  EXPECT_EQ(odd.message(), "invalid dimension key");
  Error broken = metric.fromKey(metricKey{R"(["a",)", "other", {}, 60s});
  EXPECT_FALSE(broken.ok());
  // Both failed keys carried another name and 60s, so a field assigned before the dimensions were
  // checked would show here.
  EXPECT_EQ(metric.MetricName, "keep");
  ASSERT_EQ(metric.Dimensions.size(), 1u);
  EXPECT_EQ(metric.StorageResolution, 1s);
}

TEST(TimeBucketTest, TruncatesFromYearOneInUTC) {
  static const struct {
    std::chrono::nanoseconds resolution;
    std::chrono::system_clock::time_point want;
  } cases[] = {
      {60s, utc(2026, 12, 16, 12, 34, 0)},
      {1s, utc(2026, 12, 16, 12, 34, 56)},
      {1500ms, utc(2026, 12, 16, 12, 34, 55, 500ms)},
      {7s, utc(2026, 12, 16, 12, 34, 52)},
      // Five hours do not divide a day: counted from year one, not from 1970.
      {5h, utc(2026, 12, 16, 10, 0, 0)},
      {24h, utc(2026, 12, 16, 0, 0, 0)},
      // A resolution that is not positive leaves the time as it is.
      {0s, utc(2026, 12, 16, 12, 34, 56, 789ms)},
      {-1s, utc(2026, 12, 16, 12, 34, 56, 789ms)},
  };
  // With 1500ms, 12:34:56.789 is 45296.789s into the day; 30197 whole steps make 45295.5s, which
  // is 12:34:55.5. A day holds a whole number of such steps, so the origin does not matter there.
  // With 5h it does: counting from 1970 would give 08:00 instead of 10:00.
  auto t = utc(2026, 12, 16, 12, 34, 56, 789ms);
  for (const auto& c : cases) {
    EXPECT_EQ(timeBucket::Truncate(t, c.resolution).TimePoint(), c.want)
        << c.resolution.count() << "ns";
  }
  // Before the Unix epoch the bucket still starts at or before the time.
  auto early = timeBucket::Truncate(utc(1969, 12, 31, 23, 59, 59, 500ms), 60s);
  // The time is half a second before 1970. Rounding toward zero would move it forward to 00:00:00,
  // after the time itself; rounding down gives 23:59:00.
  EXPECT_EQ(early.TimePoint(), utc(1969, 12, 31, 23, 59, 0));
  EXPECT_GE(early.nanos, 0);
}

}  // namespace
}  // namespace brimhaven::stat
