#include <gtest/gtest.h>

#include "aws/retry/rate_limiter.h"

namespace brimhaven::aws::retry {
namespace {

TEST(RateLimiter, OffUntilTheFirstThrottleThenSlowsTheSender) {
  double now = 1000;
  RateLimiter limiter([&] { return now; });
  // Ten requests a second for three seconds: nothing waits.
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(limiter.Acquire().count(), 0);
    limiter.Update(false);
    now += 0.1;
  }
  EXPECT_FALSE(limiter.enabled());

  limiter.Update(true);
  ASSERT_TRUE(limiter.enabled());
  double throttled_rate = limiter.fill_rate();
  EXPECT_GT(throttled_rate, 0.5);
  EXPECT_LT(throttled_rate, 10);  // 70% of the measured rate

  // A burst without time passing runs out of tokens and has to wait longer and longer.
  std::chrono::nanoseconds last{0};
  int waited = 0;
  for (int i = 0; i < 20; ++i) {
    auto wait = limiter.Acquire();
    if (wait.count() > 0) {
      ++waited;
      EXPECT_GT(wait, last);
      last = wait;
    }
  }
  EXPECT_GT(waited, 10);

  // Successes over the following seconds let the rate grow back.
  for (int i = 0; i < 100; ++i) {
    now += 0.1;
    limiter.Update(false);
  }
  EXPECT_GT(limiter.fill_rate(), throttled_rate);
}

TEST(RateLimiter, RepeatedThrottlesKeepCuttingTheRate) {
  double now = 50;
  RateLimiter limiter([&] { return now; });
  for (int i = 0; i < 40; ++i) {
    limiter.Update(false);
    now += 0.05;
  }
  limiter.Update(true);
  double first = limiter.fill_rate();
  for (int i = 0; i < 5; ++i) {
    now += 0.5;
    limiter.Update(true);
  }
  EXPECT_LT(limiter.fill_rate(), first);
  EXPECT_GE(limiter.fill_rate(), 0.5);  // never below the minimum fill rate
}

}  // namespace
}  // namespace brimhaven::aws::retry
