/*
 * Checks how recorded metric values are folded into CloudWatch datums. Increment and Measure add
 * to a table keyed by name, dimensions and time bucket, and Pop turns the table into datums and
 * empties it. Most cases run on a fake clock, so bucket edges are exact and no test has to wait
 * for a minute to pass. The last case uses real threads to show that values recorded while another
 * thread pops are neither lost nor counted twice.
 */
#include "internal/stat/batcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "internal/stat/statistic_set.h"
#include "tests/internal/stat/fakes.h"
#include "tests/support/fake_env.h"

namespace brimhaven::stat {
namespace {

using namespace std::chrono_literals;
using testing::RecordingLogger;

// A whole hour, and so also the start of a minute bucket, which lets expected timestamps be
// written as plain offsets.
const auto kNoon = std::chrono::sys_days(std::chrono::year(2026) / 12 / 16) + 12h;

// Returns the first match, or null if there is none. The pointer is into datums, so the vector
// must outlive it.
const cw::MetricDatum* find(const std::vector<cw::MetricDatum>& datums, const std::string& name) {
  auto it = std::find_if(datums.begin(), datums.end(),
                         [&](const cw::MetricDatum& d) { return d.MetricName == name; });
  return it == datums.end() ? nullptr : &*it;
}

class BatcherTest : public ::testing::Test {
 protected:
  // b takes both logger and env, so it has to stay the last member declared.
  BatcherTest() : logger(std::make_shared<RecordingLogger>()), b(logger, env) {
    // The clock reads 12:34:56.789, away from minute and second edges, so any rounding down shows
    // in a timestamp.
    env->SetNow(kNoon + 34min + 56789ms);
  }

  std::shared_ptr<brimhaven::testing::FakeEnv> env =
      std::make_shared<brimhaven::testing::FakeEnv>();
  std::shared_ptr<RecordingLogger> logger;
  batcher b;
};

TEST(StatisticSetTest, FirstValueSetsBothExtremes) {
  statisticSet counts;
  // Each increment records the value 1, so count and sum are both 3 while the extremes stay at 1.
  for (int i = 0; i < 3; ++i) counts.Increment();
  auto c = counts.StatisticSet();
  EXPECT_EQ(c.SampleCount, 3);
  EXPECT_EQ(c.Sum, 3);
  EXPECT_EQ(c.Minimum, 1);
  EXPECT_EQ(c.Maximum, 1);

  statisticSet measured;
  for (double v : {0.5, 2.0, 1.0}) measured.Record(v);
  auto m = measured.StatisticSet();
  EXPECT_EQ(m.SampleCount, 3);
  EXPECT_EQ(m.Sum, 3.5);
  EXPECT_EQ(m.Minimum, 0.5);
  EXPECT_EQ(m.Maximum, 2.0);

  // Extremes that started from zero would give a minimum of 0 for 5 and a maximum of 0 for -3. The
  // first value has to replace both.
  for (double v : {5.0, -3.0}) {
    statisticSet single;
    single.Record(v);
    EXPECT_EQ(single.StatisticSet().Minimum, v);
    EXPECT_EQ(single.StatisticSet().Maximum, v);
  }
}

TEST_F(BatcherTest, FoldsOneKeyIntoOneCountDatum) {
  Metric metric("secret.get.success");
  for (int i = 0; i < 3; ++i) b.Increment(metric);
  auto datums = b.Pop();
  ASSERT_EQ(datums.size(), 1u);
  const auto& d = datums[0];
  EXPECT_EQ(d.MetricName, "secret.get.success");
  EXPECT_TRUE(d.Dimensions.empty());
  ASSERT_TRUE(d.StatisticValues.has_value());
  EXPECT_EQ(d.StatisticValues->SampleCount, 3);
  EXPECT_EQ(d.StatisticValues->Sum, 3);
  EXPECT_EQ(d.StatisticValues->Minimum, 1);
  EXPECT_EQ(d.StatisticValues->Maximum, 1);
  EXPECT_EQ(d.Unit, "Count");
  EXPECT_EQ(d.StorageResolution, 60);
  // 12:34:56.789 is cut down to the start of its minute, not rounded to the nearest one.
  EXPECT_EQ(d.Timestamp, kNoon + 34min);
  EXPECT_FALSE(d.Value.has_value());
  // The caller's metric is reusable and unchanged.
  EXPECT_EQ(metric.StorageResolution, 0s);
  // The bucket is worked out without writing to the caller's metric. Otherwise a metric object
  // kept for reuse would go on carrying its first bucket.
  EXPECT_TRUE(metric.TimeBucket().IsZero());
}

TEST_F(BatcherTest, MeasuredValuesKeepMinMaxAndUnitCount) {
  Metric latency("secret.Seal.latency", {{"SecretName", "a/b/c"}});
  for (double v : {0.5, 2.0, 1.0}) b.Measure(latency, v);
  auto datums = b.Pop();
  ASSERT_EQ(datums.size(), 1u);
  EXPECT_EQ(datums[0].StatisticValues->SampleCount, 3);
  EXPECT_EQ(datums[0].StatisticValues->Sum, 3.5);
  EXPECT_EQ(datums[0].StatisticValues->Minimum, 0.5);
  EXPECT_EQ(datums[0].StatisticValues->Maximum, 2.0);
  EXPECT_EQ(datums[0].Unit, "Count");
  ASSERT_EQ(datums[0].Dimensions.size(), 1u);
  EXPECT_EQ(datums[0].Dimensions[0].Name, "SecretName");
  EXPECT_EQ(datums[0].Dimensions[0].Value, "a/b/c");
}

TEST_F(BatcherTest, DimensionOrderAndValuesSeparateDatums) {
  b.Increment(Metric("m1", {{"A", "1"}, {"B", "2"}}));
  b.Increment(Metric("m2", {{"B", "2"}, {"A", "1"}}));
  b.Increment(Metric("m3", {{"A", "1"}, {"B", "3"}}));
  b.Increment(Metric("m4", {{"A", ""}}));
  // Same name, three dimension lists: three datums.
  b.Increment(Metric("same", {{"A", "1"}, {"B", "2"}}));
  // The same pairs in another order make a separate key, because dimensions are compared as a list
  // and not as a set.
  b.Increment(Metric("same", {{"B", "2"}, {"A", "1"}}));
  b.Increment(Metric("same", {{"A", "1"}, {"B", "3"}}));
  auto datums = b.Pop();
  // Four names with one datum each, plus three datums for "same".
  EXPECT_EQ(datums.size(), 7u);
  const auto* m2 = find(datums, "m2");
  ASSERT_NE(m2, nullptr);
  ASSERT_EQ(m2->Dimensions.size(), 2u);
  EXPECT_EQ(m2->Dimensions[0].Name, "B");  // recorded order kept
  EXPECT_EQ(m2->Dimensions[1].Name, "A");
  const auto* m4 = find(datums, "m4");
  ASSERT_NE(m4, nullptr);
  ASSERT_EQ(m4->Dimensions.size(), 1u);
  EXPECT_EQ(m4->Dimensions[0].Value, "");
}

TEST_F(BatcherTest, BucketBoundaryGivesTwoDatums) {
  Metric metric("m");
  // The two values are only 200 ms apart but lie on either side of 12:01:00, so they land in
  // different minutes.
  env->SetNow(kNoon + 59900ms);
  b.Increment(metric);
  env->SetNow(kNoon + 60100ms);
  b.Increment(metric);
  auto datums = b.Pop();
  ASSERT_EQ(datums.size(), 2u);
  std::vector<std::chrono::system_clock::time_point> stamps{*datums[0].Timestamp,
                                                            *datums[1].Timestamp};
  // Sorted first, so the test does not depend on the order in which Pop returns datums.
  std::sort(stamps.begin(), stamps.end());
  EXPECT_EQ(stamps[0], kNoon);
  EXPECT_EQ(stamps[1], kNoon + 1min);
}

// The bucket has the length of the resolution, with zero meaning a minute, while the datum reports
// only 60 or 1. For 1500 ms, 12:34:56.789 is 2096.789 s after noon; 1397 whole buckets fit, which
// gives 2095.5 s, or 12:34:55.5.
TEST_F(BatcherTest, StorageResolutionSetsBucketAndDatumResolution) {
  static const struct {
    std::chrono::nanoseconds resolution;
    std::int32_t datum_resolution;
    std::chrono::system_clock::time_point bucket;
  } cases[] = {
      {0s, 60, kNoon + 34min},
      {1s, 1, kNoon + 34min + 56s},
      {1500ms, 1, kNoon + 34min + 55500ms},
  };
  for (const auto& c : cases) {
    b.Increment(Metric("m", {}, c.resolution));
    auto datums = b.Pop();
    ASSERT_EQ(datums.size(), 1u);
    EXPECT_EQ(datums[0].StorageResolution, c.datum_resolution) << c.resolution.count();
    EXPECT_EQ(datums[0].Timestamp, c.bucket) << c.resolution.count();
  }
  // One-second buckets split values a second apart.
  b.Increment(Metric("hi", {}, 1s));
  // Only 311 ms later, but the clock has gone from second 56 to second 57.
  env->SetNow(kNoon + 34min + 57100ms);
  b.Increment(Metric("hi", {}, 1s));
  EXPECT_EQ(b.Pop().size(), 2u);
}

TEST_F(BatcherTest, PopEmptiesTheTable) {
  EXPECT_TRUE(b.Pop().empty());
  b.Increment(Metric("m"));
  EXPECT_EQ(b.Pop().size(), 1u);
  EXPECT_TRUE(b.Pop().empty());
  // A value after a pop in the same minute is a new datum with the same timestamp.
  b.Measure(Metric("m"), 7);
  auto later = b.Pop();
  ASSERT_EQ(later.size(), 1u);
  // A count of 1 shows that nothing from before the pop is carried over.
  EXPECT_EQ(later[0].StatisticValues->SampleCount, 1);
  EXPECT_EQ(later[0].StatisticValues->Sum, 7);
  EXPECT_EQ(later[0].Timestamp, kNoon + 34min);
}

TEST_F(BatcherTest, NonFiniteValuesAreDroppedAndReported) {
  b.Measure(Metric("m"), 1);
  b.Measure(Metric("m"), std::nan(""));
  b.Measure(Metric("m"), std::numeric_limits<double>::infinity());
  auto datums = b.Pop();
  ASSERT_EQ(datums.size(), 1u);
  // The NaN and the infinity leave the earlier value untouched; either one added in would have
  // made the sum useless.
  EXPECT_EQ(datums[0].StatisticValues->SampleCount, 1);
  EXPECT_EQ(logger->at("error").size(), 2u);
}

TEST(BatcherConcurrencyTest, RecordersAndPopperLoseNothing) {
  // No logger is passed, which is allowed, and the real clock is used, so a run may cross a minute
  // and yield more datums. The totals do not depend on that.
  batcher b(nullptr);
  constexpr int kThreads = 4;
  constexpr int kPerThread = 5000;
  std::atomic<bool> done{false};
  double popped_sum = 0;
  double popped_count = 0;
  std::thread popper([&] {
    // Only the popper thread writes the two totals, and the test reads them after join, so they
    // need no lock.
    auto take = [&] {
      for (const auto& d : b.Pop()) {
        popped_sum += d.StatisticValues->Sum;
        popped_count += d.StatisticValues->SampleCount;
      }
    };
    while (!done.load()) take();
    // One more pop after done is seen, because values may have been recorded after the last pop in
    // the loop.
    take();
  });
  std::vector<std::thread> recorders;
  for (int t = 0; t < kThreads; ++t) {
    recorders.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Even rounds count under a key for each thread, and odd rounds measure under one key
        // shared by all, so both separate and contended entries are exercised.
        if (i % 2 == 0) {
          b.Increment(Metric("count", {{"thread", std::to_string(t)}}));
        } else {
          b.Measure(Metric("value"), 2.0);
        }
      }
    });
  }
  for (auto& r : recorders) r.join();
  done = true;
  popper.join();
  EXPECT_EQ(popped_count, kThreads * kPerThread);
  // 20000 values in all: 10000 increments of 1 and 10000 measurements of 2 make 30000. Whole
  // numbers of this size are exact in a double, so plain equality is enough.
  EXPECT_EQ(popped_sum, kThreads * kPerThread / 2 * 1.0 + kThreads * kPerThread / 2 * 2.0);
}

}  // namespace
}  // namespace brimhaven::stat
