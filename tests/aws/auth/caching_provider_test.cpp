/*
 * Tests when CachingProvider fetches, reuses, drops and shares credentials, and that
 * AssumeRoleProvider assumes its role lazily and renews it in time. CountingProvider plays the
 * source: it numbers its credentials by call, so an access key id tells which fetch it came from,
 * and it can fail or block on demand. Tests of expiry move a FakeEnv clock by hand instead of
 * sleeping. The threaded tests block the source, wait until the other callers are seen waiting,
 * and only then close a context or release the source, so the order of events is fixed.
 */
#include "aws/auth/caching_provider.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "aws/auth/assume_role_provider.h"
#include "closer/closer.h"
#include "tests/aws/auth/auth_test_util.h"
#include "tests/support/fake_env.h"

namespace brimhaven::aws::auth {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// Hands out numbered credentials that live `lifetime`; can be told to fail or to block.
class CountingProvider : public CredentialsProvider {
 public:
  CountingProvider(const os::Env* clock, Clock::duration lifetime)
      : clock_(clock), lifetime_(lifetime) {}

  // The call is counted on entry, before any block or failure, so failed and abandoned calls use
  // up numbers too.
  Result<Credentials> Retrieve(const closer::ContextPtr& context) override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ++calls_;
      entered_.notify_all();
      while (blocked_) {
        // Closing a context does not signal released_, so the loop wakes at least every 5 ms to
        // look for it. The wait gives up the mutex, which lets Block, Release and further calls
        // in.
        if (context && context->Done().IsGiven()) return context->Err();
        released_.wait_for(lock, 5ms);
      }
    }
    if (fail_) return Error::New("source unavailable");
    Credentials credentials;
    credentials.access_key_id = "AKID" + std::to_string(calls_.load());
    credentials.secret_access_key = "secret";
    credentials.expiration = clock_->Now() + lifetime_;
    return credentials;
  }

  void Block() {
    std::lock_guard<std::mutex> lock(mutex_);
    blocked_ = true;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    blocked_ = false;
    released_.notify_all();
  }
  // Returns once n calls have entered Retrieve, whether or not they have finished. calls_ grows
  // under the same mutex, so the wake-up cannot be missed.
  void WaitForCalls(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_.wait(lock, [&] { return calls_.load() >= n; });
  }

  std::atomic<int> calls_{0};
  std::atomic<bool> fail_{false};

 private:
  const os::Env* clock_;
  Clock::duration lifetime_;
  std::mutex mutex_;
  std::condition_variable entered_, released_;
  bool blocked_ = false;
};

// Credentials live 60 minutes, and the windows open 15 (advisory) and 10 (mandatory) minutes
// before expiry. The cache is asked at 0, 44, 46 and 51 minutes.
TEST(CachingProviderTest, RenewsInsideTheWindows) {
  auto clock = std::make_shared<brimhaven::testing::FakeEnv>();
  auto inner = std::make_shared<CountingProvider>(clock.get(), 60min);
  CachingProvider cache(inner, {15min, 10min, clock});
  auto bg = closer::Background();

  EXPECT_EQ(cache.Retrieve(bg)->access_key_id, "AKID1");
  clock->Advance(44min);  // 16 min left: fresh
  EXPECT_EQ(cache.Retrieve(bg)->access_key_id, "AKID1");
  EXPECT_EQ(inner->calls_, 1);

  clock->Advance(2min);  // 14 min left: advisory, a failed renewal keeps the old credentials
  inner->fail_ = true;
  auto advisory = cache.Retrieve(bg);
  ASSERT_OK(advisory);
  EXPECT_EQ(advisory->access_key_id, "AKID1");
  EXPECT_EQ(inner->calls_, 2);

  clock->Advance(5min);  // 9 min left: mandatory, the failure is returned
  auto mandatory = cache.Retrieve(bg);
  ASSERT_FALSE(mandatory.ok());
  EXPECT_EQ(mandatory.error().message(), "source unavailable");

  inner->fail_ = false;
  // The failed calls were numbers 2 and 3, so this fetch is the fourth; the repeat below shows
  // that its result is cached.
  EXPECT_EQ(cache.Retrieve(bg)->access_key_id, "AKID4");
  EXPECT_EQ(cache.Retrieve(bg)->access_key_id, "AKID4");
  // Invalidate forces a fetch although AKID4 still has its full hour left.
  cache.Invalidate();
  EXPECT_EQ(cache.Retrieve(bg)->access_key_id, "AKID5");
}

TEST(CachingProviderTest, ExpireDropsOnlyTheRefusedCredentials) {
  auto clock = std::make_shared<brimhaven::testing::FakeEnv>();
  auto inner = std::make_shared<CountingProvider>(clock.get(), 60min);
  CachingProvider cache(inner, {15min, 10min, clock});
  auto bg = closer::Background();
  auto first = cache.Retrieve(bg);
  ASSERT_OK(first);
  cache.Expire(*first);
  auto second = cache.Retrieve(bg);
  ASSERT_OK(second);
  EXPECT_EQ(second->access_key_id, "AKID2") << "fetched anew, although not near expiry";
  // A request that was signed with the first ones and refused late must not throw away the
  // renewal another request already made.
  cache.Expire(*first);
  EXPECT_EQ(cache.Retrieve(bg)->access_key_id, "AKID2");
  EXPECT_EQ(inner->calls_, 2);
}

TEST(CachingProviderTest, ShortLivedCredentialsAreNotFetchedOnEveryCall) {
  auto clock = std::make_shared<brimhaven::testing::FakeEnv>();
  auto inner = std::make_shared<CountingProvider>(clock.get(), 15min);  // shorter than the windows
  CachingProvider cache(inner, {15min, 10min, clock});
  // A 15-minute life lies inside the 15-minute advisory window from the start, so applying that
  // window as given would fetch on each of the five calls.
  for (int i = 0; i < 5; ++i) ASSERT_OK(cache.Retrieve(closer::Background()));
  EXPECT_EQ(inner->calls_, 1);
  // At 8 minutes 7 are left, just past the half-way mark of 7.5, and exactly one renewal is
  // expected.
  clock->Advance(8min);  // past half of the life: renewed
  ASSERT_OK(cache.Retrieve(closer::Background()));
  EXPECT_EQ(inner->calls_, 2);
}

TEST(CachingProviderTest, LongTermCredentialsAreKept) {
  struct Once : CredentialsProvider {
    int calls = 0;
    Result<Credentials> Retrieve(const closer::ContextPtr&) override {
      ++calls;
      // The expiration stays unset, which marks credentials that do not expire, so only the first
      // of the three calls reaches the source.
      Credentials c;
      c.access_key_id = "K";
      c.secret_access_key = "S";
      return c;
    }
  };
  auto inner = std::make_shared<Once>();
  CachingProvider cache(inner);
  for (int i = 0; i < 3; ++i) ASSERT_OK(cache.Retrieve(closer::Background()));
  EXPECT_EQ(inner->calls, 1);
}

TEST(CachingProviderTest, ConcurrentCallersShareOneFetch) {
  auto clock = std::make_shared<brimhaven::testing::FakeEnv>();
  auto inner = std::make_shared<CountingProvider>(clock.get(), 60min);
  auto cache = std::make_shared<CachingProvider>(inner, CachingOptions{15min, 10min, clock});
  // Blocked before the threads start, so that the first fetch cannot finish until the others have
  // queued up.
  inner->Block();
  // Each caller has a context of its own (never closed), so that the test sees who waits.
  std::vector<std::shared_ptr<closer::Closer>> contexts;
  for (int i = 0; i < 8; ++i) contexts.push_back(std::make_shared<closer::Closer>());
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      auto credentials = cache->Retrieve(contexts[i]);
      if (credentials.ok() && credentials->access_key_id == "AKID1") good++;
    });
  }
  inner->WaitForCalls(1);
  // One caller fetches; the seven others queue up behind it, each waiting on its context.
  ASSERT_TRUE(brimhaven::testing::Eventually([&] {
    // The source polls its context and registers no callback, so the fetching caller adds nothing
    // to the sum: 8 callers less 1 leaves 7.
    std::size_t waiting = 0;
    for (const auto& context : contexts) waiting += context->Done().PendingCallbacks();
    return waiting == 7;
  }));
  inner->Release();
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 8);
  EXPECT_EQ(inner->calls_, 1);
}

TEST(CachingProviderTest, WaitersHonourTheirOwnContext) {
  auto clock = std::make_shared<brimhaven::testing::FakeEnv>();
  auto inner = std::make_shared<CountingProvider>(clock.get(), 60min);
  auto cache = std::make_shared<CachingProvider>(inner, CachingOptions{15min, 10min, clock});
  inner->Block();
  std::thread fetcher([&] { EXPECT_OK(cache->Retrieve(closer::Background())); });
  inner->WaitForCalls(1);

  auto closer = std::make_shared<closer::Closer>();
  std::thread waiter([&] {
    auto credentials = cache->Retrieve(closer);
    ASSERT_FALSE(credentials.ok());
    EXPECT_TRUE(credentials.error().IsCanceled());
  });
  ASSERT_TRUE(
      brimhaven::testing::Eventually([&] { return closer->Done().PendingCallbacks() == 1; }));
  (void)closer->Close();
  // Joined while the source is still blocked: the waiter has to return because of its own
  // cancellation, not because the fetch ended.
  waiter.join();
  inner->Release();
  fetcher.join();
  // The cancelled waiter neither started a second fetch nor ended the first.
  EXPECT_EQ(inner->calls_, 1);
}

TEST(CachingProviderTest, AFetchAbandonedByItsCallerIsRetriedForTheOthers) {
  auto clock = std::make_shared<brimhaven::testing::FakeEnv>();
  auto inner = std::make_shared<CountingProvider>(clock.get(), 60min);
  auto cache = std::make_shared<CachingProvider>(inner, CachingOptions{15min, 10min, clock});
  inner->Block();
  auto closer = std::make_shared<closer::Closer>();
  std::thread quitter([&] { EXPECT_FALSE(cache->Retrieve(closer).ok()); });
  inner->WaitForCalls(1);
  auto patience = std::make_shared<closer::Closer>();  // never closed
  std::thread patient([&] {
    auto credentials = cache->Retrieve(patience);
    EXPECT_OK(credentials);
  });
  ASSERT_TRUE(
      brimhaven::testing::Eventually([&] { return patience->Done().PendingCallbacks() == 1; }));
  (void)closer->Close();
  quitter.join();
  // Hangs unless the patient caller starts a fetch of its own after the first was abandoned. The
  // source is still blocked, so the second call is seen before it can finish.
  inner->WaitForCalls(2);
  inner->Release();
  patient.join();
}

TEST(AssumeRoleProviderTest, LazyWithConfiguredDurationAndRenewal) {
  testing::FakeSts sts;
  sts.lifetime = std::chrono::seconds(900);
  auto clock = std::make_shared<brimhaven::testing::FakeEnv>();
  AssumeRoleOptions options;
  options.role_arn = "arn:aws:iam::1:role/config-read";
  options.duration = std::chrono::seconds(900);
  // Renewal is due in the last 10 of 900 seconds: at 880 seconds the session is reused, at 895 it
  // is replaced.
  options.renewal_window = std::chrono::seconds(10);
  CachingOptions caching;
  caching.env = clock;
  AssumeRoleProvider provider(options, sts.Factory()(nullptr, "us-west-2"), caching);
  EXPECT_EQ(sts.count(), 0);  // nothing until first use

  auto first = provider.Retrieve(closer::Background());
  ASSERT_OK(first);
  EXPECT_EQ(first->access_key_id, "AKID-config-read");
  ASSERT_EQ(sts.count(), 1);
  EXPECT_EQ(sts.calls()[0].assume.duration, std::chrono::seconds(900));
  EXPECT_TRUE(sts.calls()[0].assume.role_session_name.starts_with("brimhaven-"));
  // The prefix "brimhaven-" has 10 characters, so a size above 15 means a suffix of at least 6.
  EXPECT_GT(sts.calls()[0].assume.role_session_name.size(), 15u);

  clock->Advance(std::chrono::seconds(880));  // ~20 s left: still used
  ASSERT_OK(provider.Retrieve(closer::Background()));
  EXPECT_EQ(sts.count(), 1);
  clock->Advance(std::chrono::seconds(15));  // ~5 s left: renewed
  ASSERT_OK(provider.Retrieve(closer::Background()));
  EXPECT_EQ(sts.count(), 2);

  // STS failures come back as they are.
  sts.fail_with = Error::AWSService("AccessDenied", "not allowed", 403, "req");
  // Well past the end of the 900-second session renewed above, so no usable credentials are left
  // to fall back on and the STS error has to surface.
  clock->Advance(std::chrono::seconds(2000));
  auto failed = provider.Retrieve(closer::Background());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code(), "AccessDenied");
}

}  // namespace
}  // namespace brimhaven::aws::auth
