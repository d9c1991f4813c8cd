/*
 * Checks how recorded values travel from a Client, through its runner, to the requests a fake
 * CloudWatch receives. Most tests build a Fixture, turn its options into a Client and record
 * something. They then either close the shared closer, which sets off the last flush, or let a
 * period pass. That flush runs on the flusher's own thread, so requests are read only after
 * waiting for them or after destroying the client, which joins that thread. The batching tests
 * call Flush on a runner directly and need no waiting.
 */
#include "internal/stat/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "closer/closer.h"
#include "core/format.h"
#include "internal/stat/runner.h"
#include "tests/internal/stat/fakes.h"
#include "tests/support/fake_env.h"
#include "tests/support/test_util.h"

namespace brimhaven::stat {
namespace {

using namespace std::chrono_literals;
using testing::FakeCloudWatch;
using testing::RecordingLogger;

// The process's thread count as the kernel keeps it ("Threads:" of /proc/self/status). Counting
// the entries of /proc/self/task can miss a live thread while others are exiting.
int threadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The label is 8 characters long, so substr(8) starts right after the colon, and stoi skips
    // the whitespace before the number: "Threads:\t7" gives 7.
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// Flattens the requests in the order they were sent, so a test can look for a value without
// knowing which batch carried it.
std::vector<cw::MetricDatum> allDatums(const FakeCloudWatch& cloudwatch) {
  std::vector<cw::MetricDatum> out;
  for (const auto& request : cloudwatch.requests()) {
    out.insert(out.end(), request.MetricData.begin(), request.MetricData.end());
  }
  return out;
}

// Gives the first match, or null if there is none. The pointer points into the caller's vector, so
// keep that vector in a variable and unchanged while using the result.
const cw::MetricDatum* find(const std::vector<cw::MetricDatum>& datums, const std::string& name) {
  auto it = std::find_if(datums.begin(), datums.end(),
                         [&](const cw::MetricDatum& d) { return d.MetricName == name; });
  return it == datums.end() ? nullptr : &*it;
}

// The parts are shared pointers so a test can still inspect them after its client is gone.
// options() copies the pointers, so a test that swaps in its own cloudwatch must do so before
// calling it. env is not handed over by options(); a test that wants manual time sets Env itself.
struct Fixture {
  std::shared_ptr<FakeCloudWatch> cloudwatch = std::make_shared<FakeCloudWatch>();
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  std::shared_ptr<closer::Closer> closer = std::make_shared<closer::Closer>();
  std::shared_ptr<brimhaven::testing::FakeEnv> env =
      std::make_shared<brimhaven::testing::FakeEnv>();

  // With the default of an hour no periodic flush falls within a test, so whatever is sent comes
  // from closing.
  ClientOptions options(std::chrono::nanoseconds flushRate = 1h) {
    ClientOptions o;
    o.Namespace = "Brimhaven";
    o.CloudWatch = cloudwatch;
    o.Logger = logger;
    o.Closer = closer;
    o.FlushRate = flushRate;
    return o;
  }
};

TEST(WithMeasuredResultTest, FailureCountsWithDimensionsAndReturnsTheSameError) {
  Fixture f;
  Client client(f.options());
  const Error failure = Error::New("boom");
  std::vector<Dimension> dims{{"SecretName", "a/b/c"}};
  Error got = client.WithMeasuredResult("secret.get", dims, [&] { return failure; });
  EXPECT_TRUE(got.Is(failure));
  (void)f.closer->Close();
  ASSERT_TRUE(f.cloudwatch->waitForRequests(1));

  auto datums = allDatums(*f.cloudwatch);
  // A single datum shows that a failed operation records neither a success nor a latency.
  ASSERT_EQ(datums.size(), 1u);
  EXPECT_EQ(datums[0].MetricName, "secret.get.failure");
  ASSERT_EQ(datums[0].Dimensions.size(), 1u);
  EXPECT_EQ(datums[0].Dimensions[0].Value, "a/b/c");
  EXPECT_EQ(datums[0].StatisticValues->SampleCount, 1);
  EXPECT_EQ(datums[0].Unit, "Count");
}

TEST(WithMeasuredResultTest, SuccessCountsWithoutDimensionsAndTimesInSeconds) {
  Fixture f;
  auto options = f.options();
  options.Env = f.env;
  Client client(options);
  Error got = client.WithMeasuredResult("secret.Seal", {{"SecretName", "a/b/c"}}, [&] {
    // The operation's whole duration is this step of the fake clock, so the latency can be
    // compared exactly: 1250 ms must arrive as 1.25.
    f.env->Advance(1250ms);
    return Error();
  });
  EXPECT_OK(got);
  (void)f.closer->Close();
  ASSERT_TRUE(f.cloudwatch->waitForRequests(1));

  auto datums = allDatums(*f.cloudwatch);
  ASSERT_EQ(datums.size(), 2u);
  const auto* success = find(datums, "secret.Seal.success");
  const auto* latency = find(datums, "secret.Seal.latency");
  ASSERT_NE(success, nullptr);
  ASSERT_NE(latency, nullptr);
  EXPECT_TRUE(success->Dimensions.empty());
  EXPECT_EQ(success->StatisticValues->Sum, 1);
  ASSERT_EQ(latency->Dimensions.size(), 1u);
  EXPECT_EQ(latency->Dimensions[0].Name, "SecretName");
  EXPECT_DOUBLE_EQ(latency->StatisticValues->Sum, 1.25);
  EXPECT_EQ(latency->StatisticValues->SampleCount, 1);
  EXPECT_EQ(success->Unit, "Count");
  EXPECT_EQ(latency->Unit, "Count");
  EXPECT_EQ(latency->StorageResolution, 60);
  EXPECT_EQ(find(datums, "secret.Seal.failure"), nullptr);
}

TEST(WithMeasuredResultTest, RealClockLatencyIsAboutTheOperationsDuration) {
  Fixture f;
  Client client(f.options());
  EXPECT_OK(client.WithMeasuredResult("op", {}, [] {
    // sleep_for blocks for at least the time asked, which makes 0.05 s a firm lower bound below.
    std::this_thread::sleep_for(50ms);
    return Error();
  }));
  (void)f.closer->Close();
  ASSERT_TRUE(f.cloudwatch->waitForRequests(1));
  auto datums = allDatums(*f.cloudwatch);
  const auto* latency = find(datums, "op.latency");
  ASSERT_NE(latency, nullptr);
  EXPECT_GE(latency->StatisticValues->Sum, 0.05);
  EXPECT_LT(latency->StatisticValues->Sum, 60.0);  // seconds, not milli- or nanoseconds
}

// The parameter pairs a number of distinct metrics with the expected size of each request, in
// sending order.
class FlushTest : public ::testing::TestWithParam<std::pair<int, std::vector<std::size_t>>> {};

TEST_P(FlushTest, SendsBatchesOfAtMostTwenty) {
  auto [keys, sizes] = GetParam();
  Fixture f;
  runner r(f.options());
  // Each value gets its own name because values sharing a name are merged, which would leave fewer
  // datums than keys.
  for (int i = 0; i < keys; ++i) r.Increment(Metric(Sprintf("m%d", i)));
  r.Flush(closer::Background());
  auto requests = f.cloudwatch->requests();
  // With 0 keys the list of sizes is empty, so this also checks that an empty flush makes no
  // request.
  ASSERT_EQ(requests.size(), sizes.size());
  std::vector<std::string> names;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(requests[i].MetricData.size(), sizes[i]) << "request " << i;
    EXPECT_EQ(requests[i].Namespace, "Brimhaven");
    for (const auto& d : requests[i].MetricData) names.push_back(d.MetricName);
  }
  // unique only compares neighbours, hence the sort. No duplicates together with the right count
  // means each metric was sent exactly once, whatever the order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
  EXPECT_EQ(names.size(), static_cast<std::size_t>(keys));
}

// 20 and 21 sit on either side of the batch limit: 20 fill one request, 21 spill a single datum
// into a second. 45 gives two full batches and a rest of 5.
INSTANTIATE_TEST_SUITE_P(Sizes, FlushTest,
                         ::testing::Values(std::make_pair(0, std::vector<std::size_t>{}),
                                           std::make_pair(1, std::vector<std::size_t>{1}),
                                           std::make_pair(20, std::vector<std::size_t>{20}),
                                           std::make_pair(21, std::vector<std::size_t>{20, 1}),
                                           std::make_pair(45,
                                                          std::vector<std::size_t>{20, 20, 5})));

TEST(FlushFailureTest, AFailedBatchIsLoggedAndDroppedAndLaterBatchesStillGo) {
  Fixture f;
  f.cloudwatch = std::make_shared<FakeCloudWatch>(
      [](int call, const closer::ContextPtr&) -> Result<cw::PutMetricDataOutput> {
        if (call == 2) return Error::AWSService("Throttling", "Rate exceeded", 400, "rid-2");
        return cw::PutMetricDataOutput{};
      });
  runner r(f.options());
  for (int i = 0; i < 45; ++i) r.Increment(Metric(Sprintf("m%d", i)));
  r.Flush(closer::Background());
  auto requests = f.cloudwatch->requests();
  // The fake keeps the rejected request too, so 45 metrics still show as three requests: 20, 20
  // and 5.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].MetricData.size(), 5u);
  auto errors = f.logger->at("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0],
            "failed to flush stats: Throttling: Rate exceeded\n\tstatus code: 400, request id: "
            "rid-2");
  // The dropped batch is not sent again.
  r.Flush(closer::Background());
  EXPECT_EQ(f.cloudwatch->requests().size(), 3u);
}

TEST(FlusherTest, NothingRecordedStartsNoThreadAndSendsNothing) {
  Fixture f;
  int before = threadCount();
  {
    // At a 1 ms rate a flusher that was running would soon wake, so an idle client has every
    // chance to show up as a thread or a request.
    Client client(f.options(1ms));
    (void)f.closer->Close();  // its callbacks have run when it returns
    EXPECT_EQ(threadCount(), before);
  }
  EXPECT_TRUE(f.cloudwatch->requests().empty());
  EXPECT_TRUE(f.logger->lines().empty());
}

TEST(FlusherTest, FlushesEveryPeriod) {
  Fixture f;
  Client client(f.options(5ms));
  // Counted after the client is built, so the extra thread seen below was started by the first
  // Increment and not by the constructor.
  int before = threadCount();
  client.Increment(Metric("first"));
  EXPECT_EQ(threadCount(), before + 1);
  ASSERT_TRUE(f.cloudwatch->waitForRequests(1));
  // Recorded only once the first request has arrived, so the two values cannot share a batch.
  client.Increment(Metric("second"));
  ASSERT_TRUE(f.cloudwatch->waitForRequests(2));
  auto requests = f.cloudwatch->requests();
  EXPECT_EQ(requests[0].MetricData[0].MetricName, "first");
  EXPECT_EQ(requests[1].MetricData[0].MetricName, "second");
  // The flusher logs at debug level when it exits, so silence here means both requests came from
  // periodic flushes.
  EXPECT_TRUE(f.logger->at("debug").empty());
}

TEST(FlusherTest, ClosingFlushesOnceAndLaterValuesStay) {
  Fixture f;
  // Held by pointer so the test can destroy the client midway and look at the requests afterwards.
  auto client = std::make_unique<Client>(f.options(1h));
  client->Increment(Metric("pending"));
  client->Measure(Metric("pending.value"), 3);
  EXPECT_TRUE(f.cloudwatch->requests().empty());
  (void)f.closer->Close();
  ASSERT_TRUE(f.cloudwatch->waitForRequests(1));
  // Wait for the flusher to be done before recording the late value.
  ASSERT_TRUE(brimhaven::testing::Eventually([&] { return !f.logger->at("debug").empty(); }));
  EXPECT_EQ(f.logger->at("debug"),
            std::vector<std::string>{"exiting cloudwatch runner - flushing one last time"});
  client->Increment(Metric("late"));
  client.reset();  // joins the flusher
  auto requests = f.cloudwatch->requests();
  // Still one request after the join: destroying a closed client does not flush again, so "late"
  // is never sent.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].MetricData.size(), 2u);
  EXPECT_EQ(find(requests[0].MetricData, "late"), nullptr);
}

TEST(FlusherTest, DestroyingAnOpenClientSendsNothing) {
  Fixture f;
  {
    // The closer is left open, so the client's destruction is the only thing that ends the flusher
    // here.
    Client client(f.options(1h));
    client.Increment(Metric("never sent"));
  }
  EXPECT_TRUE(f.cloudwatch->requests().empty());
}

TEST(FlusherTest, DestroyingCancelsAStuckLastFlushAfterTheTimeout) {
  Fixture f;
  // Atomic because the handler sets it on the flusher's thread while the test reads it from its
  // own.
  std::atomic<bool> saw_cancel{false};
  f.cloudwatch = std::make_shared<FakeCloudWatch>(
      [&](int, const closer::ContextPtr& ctx) -> Result<cw::PutMetricDataOutput> {
        ctx->Done().Wait();  // a request that only ends when cancelled
        saw_cancel = ctx->Err().IsCanceled();
        return ctx->Err();
      });
  auto options = f.options(1h);
  options.LastFlushTimeout = 20ms;
  {
    Client client(options);
    client.Increment(Metric("m"));
    (void)f.closer->Close();
    // Makes sure the last flush is already stuck inside the handler before the scope ends and
    // destroys the client.
    ASSERT_TRUE(f.cloudwatch->waitForRequests(1));
  }
  EXPECT_TRUE(saw_cancel.load());
  auto errors = f.logger->at("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "failed to flush stats: context canceled");
}

TEST(FlusherTest, ConcurrentFirstUseStartsOneFlusherAndLosesNothing) {
  Fixture f;
  int before = threadCount();
  auto client = std::make_unique<Client>(f.options(2ms));
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) client->Increment(Metric("hits"));
    });
  }
  for (auto& t : threads) t.join();
  // The recording threads are joined by now, so the one extra thread is the flusher, although four
  // threads raced to be first.
  EXPECT_EQ(threadCount(), before + 1);
  (void)f.closer->Close();
  // Joins the flusher before counting; otherwise the last flush might still be under way and the
  // total too low.
  client.reset();
  // How many datums arrive depends on when flushes fell between the increments, but their sample
  // counts must add up to 4 * 2000 = 8000.
  double total = 0;
  for (const auto& d : allDatums(*f.cloudwatch)) total += d.StatisticValues->SampleCount;
  EXPECT_EQ(total, kThreads * kPerThread);
}

TEST(FlusherTest, ZeroFlushRateMeansAMinute) {
  Fixture f;
  auto options = f.options(0s);
  options.Env = f.env;
  Client client(options);
  client.Increment(Metric("m"));
  // Advancing before the flusher sleeps would start its period at a later time, and 59 s + 1 s
  // would no longer end it.
  ASSERT_TRUE(f.env->WaitForSleepers(1));  // the flusher waits for its first period
  f.env->Advance(59s);
  // Still asleep: had the period ended, the flusher would have sent before sleeping again.
  EXPECT_EQ(f.env->sleepers(), 1);
  EXPECT_TRUE(f.cloudwatch->requests().empty());
  f.env->Advance(1s);
  EXPECT_TRUE(f.cloudwatch->waitForRequests(1));
}

}  // namespace
}  // namespace brimhaven::stat
