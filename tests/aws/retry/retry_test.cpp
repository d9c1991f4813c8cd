/*
 * Pins down the retry policy from the error to the wait. The classifiers decide whether an error
 * is worth another attempt and whether it counts as a throttle or a timeout; Strategy adds the
 * attempt limit and the backoff, and Quota charges retries against a token budget. The sleepers
 * then carry out the wait, which a closer can cut short. Randomness is replaced by a fixed value
 * and, in the last test, time by a fake clock, so that results are exact.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "aws/retry/quota.h"
#include "aws/retry/retry.h"
#include "aws/retry/strategy.h"
#include "closer/closer.h"
#include "tests/support/fake_env.h"
#include "tests/support/test_util.h"

namespace brimhaven::aws::retry {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Stands in for the jitter source, so a delay becomes this fraction of the backoff ceiling and can
// be compared exactly.
class FixedRandom : public RandomSource {
 public:
  explicit FixedRandom(double value) : value_(value) {}
  double Next() override { return value_; }

 private:
  double value_;
};

TEST(RetryClassification, WhichErrorsAreRetried) {
  struct Case {
    Error error;
    bool retryable, throttle, timeout;
  } cases[] = {
      {Error::Network("connection refused"), true, false, false},
      {Error::Network("operation timed out", /*timeout=*/true), true, false, true},
      {Error::Canceled(), false, false, false},
      {Error::New("malformed response"), false, false, false},
      {Error::AWSService("ThrottlingException", "slow down", 400, "r"), true, true, false},
      {Error::AWSService("ProvisionedThroughputExceededException", "", 400, "r"), true, true,
       false},
      {Error::AWSService("SlowDown", "", 503, "r"), true, true, false},
      {Error::AWSService("TooManyRequestsException", "", 429, "r"), true, true, false},
      {Error::AWSService("RequestTimeout", "", 400, "r"), true, false, true},
      {Error::AWSService("PriorRequestNotComplete", "", 400, "r"), true, false, false},
      {Error::AWSService("InternalFailure", "", 500, "r"), true, false, false},
      {Error::AWSService("BadGateway", "", 502, "r"), true, false, false},
      {Error::AWSService("ServiceUnavailable", "", 503, "r"), true, false, false},
      {Error::AWSService("GatewayTimeout", "", 504, "r"), true, false, false},
      {Error::AWSService("NotImplemented", "", 501, "r"), false, false, false},
      {Error::AWSService("ValidationException", "", 400, "r"), false, false, false},
      {Error::AWSService("AccessDeniedException", "", 403, "r"), false, false, false},
      {Error::AWSService("ConditionalCheckFailedException", "", 400, "r"), false, false, false},
      {Error::HTTP(502, "proxy error page"), true, false, false},
      {Error::HTTP(429, "too many"), true, true, false},
      {Error::HTTP(404, "not found"), false, false, false},
  };
  // The error code outranks the status: SlowDown and ServiceUnavailable are both 503, but only the
  // first is a throttle, and RequestTimeout is retried although it is a 400. Plain HTTP errors
  // carry no code and are judged by status, so 429 is a throttle, 502 is retried and 404 is not.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.message());
    EXPECT_EQ(IsRetryable(c.error), c.retryable);
    EXPECT_EQ(IsThrottle(c.error), c.throttle);
    EXPECT_EQ(IsTimeout(c.error), c.timeout);
  }
}

TEST(RetryMode, ParsesTheThreeModes) {
  EXPECT_EQ(*ParseMode("standard"), Mode::kStandard);
  // Mode names are matched without regard to case.
  EXPECT_EQ(*ParseMode("Adaptive"), Mode::kAdaptive);
  EXPECT_EQ(*ParseMode("LEGACY"), Mode::kLegacy);
  auto bad = ParseMode("fast");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(),
            "invalid retry mode \"fast\": expected standard, adaptive or legacy");
}

TEST(RetryStrategy, FullJitterExponentialBackoffWithACap) {
  Settings settings;
  settings.random = std::make_shared<FixedRandom>(0.5);
  Strategy strategy(settings);
  // The delay is the random value times the smaller of 2^(attempt-1) seconds and 20 seconds. With
  // 0.5, attempt 1 gives 0.5 x 1 s = 500 ms and attempt 5 gives 0.5 x 16 s = 8 s.
  EXPECT_EQ(strategy.Delay(1), milliseconds(500));
  EXPECT_EQ(strategy.Delay(2), seconds(1));
  EXPECT_EQ(strategy.Delay(3), seconds(2));
  EXPECT_EQ(strategy.Delay(5), seconds(8));
  EXPECT_EQ(strategy.Delay(6), seconds(10));  // 2^5 = 32 s, capped at 20 s
  // 2^99 does not fit an integer, so the cap must hold however large the attempt number gets.
  EXPECT_EQ(strategy.Delay(100), seconds(10));

  settings.random = std::make_shared<FixedRandom>(0.0);
  EXPECT_EQ(Strategy(settings).Delay(4), milliseconds(0));
  settings.random = std::make_shared<FixedRandom>(0.999);
  EXPECT_LT(Strategy(settings).Delay(9), seconds(20));
  EXPECT_GT(Strategy(settings).Delay(9), seconds(19));
}

TEST(RetryStrategy, StopsAtMaxAttempts) {
  Settings settings;
  settings.max_attempts = 3;
  Strategy strategy(settings);
  Error throttled = Error::AWSService("Throttling", "", 400, "r");
  // The second argument is the number of the attempt that just failed, counted from 1. A limit of
  // 3 attempts therefore allows two retries.
  EXPECT_TRUE(strategy.ShouldRetry(throttled, 1));
  EXPECT_TRUE(strategy.ShouldRetry(throttled, 2));
  EXPECT_FALSE(strategy.ShouldRetry(throttled, 3));
  EXPECT_FALSE(strategy.ShouldRetry(Error::AWSService("ValidationException", "", 400, "r"), 1));
  settings.max_attempts = 0;  // clamped: always one attempt
  EXPECT_EQ(Strategy(settings).max_attempts(), 1);
}

TEST(RetryQuota, RetriesCostTokensAndSuccessRefunds) {
  Quota quota;
  EXPECT_EQ(quota.available(), 500);
  // Acquire returns what it took: 5 for an ordinary retry, 10 after a timeout. 500 - 5 - 10 leaves
  // 485.
  EXPECT_EQ(quota.Acquire(Error::AWSService("Throttling", "", 400, "r")), 5);
  EXPECT_EQ(quota.Acquire(Error::Network("timed out", true)), 10);
  EXPECT_EQ(quota.available(), 485);
  quota.OnSuccess(15);  // success after retries: what they took comes back
  EXPECT_EQ(quota.available(), 500);
  quota.OnSuccess(0);  // never above the capacity
  EXPECT_EQ(quota.available(), 500);

  Quota small(12);
  EXPECT_EQ(small.Acquire(Error::Network("reset")), 5);
  // A refused Acquire returns 0 and takes nothing. From 12, the first reset leaves 7, the
  // timeout's 10 is refused, the next reset leaves 2, and the last one's 5 is refused; the success
  // then makes it 3.
  EXPECT_EQ(small.Acquire(Error::Network("timed out", true)), 0);  // 7 left: not enough
  EXPECT_EQ(small.Acquire(Error::Network("reset")), 5);
  EXPECT_EQ(small.Acquire(Error::Network("reset")), 0);
  small.OnSuccess(0);  // a first-time success adds one
  EXPECT_EQ(small.available(), 3);
}

TEST(RetrySleeper, CancellationEndsTheWaitAtOnce) {
  auto closer = std::make_shared<closer::Closer>();
  std::thread canceller([&] {
    // Closes only once the sleeper is registered as a waiter; closing earlier would test a context
    // that was already done, not a wait being interrupted.
    EXPECT_TRUE(brimhaven::testing::Eventually([&] { return closer->Done().Waiting() == 1; }));
    (void)closer->Close();
  });
  auto start = std::chrono::steady_clock::now();
  Error err = DefaultSleeper()->Sleep(seconds(30), closer);
  canceller.join();
  EXPECT_TRUE(err.IsCanceled()) << err.message();
  // A generous bound for slow machines, yet well short of the 30 seconds a full sleep would take.
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(10));
  EXPECT_OK(DefaultSleeper()->Sleep(milliseconds(1), closer::Background()));
}

TEST(RetrySleeper, WaitsOnItsEnvWithOrWithoutAContext) {
  auto env = std::make_shared<brimhaven::testing::FakeEnv>();
  auto sleeper = EnvSleeper(env);
  for (const closer::ContextPtr& context : {closer::ContextPtr(), closer::Background()}) {
    auto slept =
        std::async(std::launch::async, [&] { return sleeper->Sleep(seconds(2), context); });
    // The clock may move only after the sleeper has begun to wait. Advanced too early, the two
    // seconds would be gone before the sleep started and nothing would wake it.
    ASSERT_TRUE(env->WaitForSleepers(1));
    env->Advance(seconds(2));
    EXPECT_OK(slept.get());
  }
}

}  // namespace
}  // namespace brimhaven::aws::retry
