#include <gtest/gtest.h>

#include "aws/retry/rate_limiter.h"
#include "tests/support/fake_env.h"

namespace brimhaven::aws::retry {
namespace {

using namespace std::chrono_literals;

TEST(RateLimiter, OffUntilTheFirstThrottleThenSlowsTheSender) {
  auto clock = std::make_shared<brimhaven::testing::FakeEnv>();
  RateLimiter limiter(clock);
  // Ten requests a second for three seconds: nothing waits.
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(limiter.Acquire().count(), 0);
    limiter.Update(false);
    clock->Advance(100ms);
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
    clock->Advance(100ms);
    limiter.Update(false);
  }
  EXPECT_GT(limiter.fill_rate(), throttled_rate);
}

TEST(RateLimiter, RepeatedThrottlesKeepCuttingTheRate) {
  auto clock = std::make_shared<brimhaven::testing::FakeEnv>();
  RateLimiter limiter(clock);
  for (int i = 0; i < 40; ++i) {
    limiter.Update(false);
    clock->Advance(50ms);
  }
  limiter.Update(true);
  double first = limiter.fill_rate();
  for (int i = 0; i < 5; ++i) {
    clock->Advance(500ms);
    limiter.Update(true);
  }
  EXPECT_LT(limiter.fill_rate(), first);
  EXPECT_GE(limiter.fill_rate(), 0.5);  // never below the minimum fill rate
}

}  // namespace
}  // namespace brimhaven::aws::retry
