#include "core/thread_safety.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace brimhaven {
namespace {

using namespace std::chrono_literals;

// A queue of one producer and many consumers: what the guarded members of the tree look like.
class Tally {
 public:
  void Add(int n) {
    MutexLock lock(mutex_);
    total_ += n;
    ++adds_;
    changed_.NotifyAll();
  }
  int AwaitAdds(int adds) {
    MutexLock lock(mutex_);
    changed_.Wait(mutex_, [&]() BRIMHAVEN_REQUIRES(mutex_) { return adds_ >= adds; });
    return total_;
  }
  // True when `adds` were seen before `deadline`.
  bool AwaitAddsUntil(int adds, std::chrono::steady_clock::time_point deadline) {
    MutexLock lock(mutex_);
    return changed_.WaitUntil(mutex_, deadline,
                              [&]() BRIMHAVEN_REQUIRES(mutex_) { return adds_ >= adds; });
  }
  Mutex& mutex() BRIMHAVEN_RETURN_CAPABILITY(mutex_) { return mutex_; }

 private:
  Mutex mutex_;
  CondVar changed_;
  int total_ BRIMHAVEN_GUARDED_BY(mutex_) = 0;
  int adds_ BRIMHAVEN_GUARDED_BY(mutex_) = 0;
};

TEST(ThreadSafetyTest, MutexLockExcludesAndWaitsWake) {
  Tally tally;
  std::vector<std::thread> adders;
  for (int i = 1; i <= 8; ++i) {
    adders.emplace_back([&tally, i] {
      for (int j = 0; j < 100; ++j) tally.Add(i);
    });
  }
  // Waits released by the adders' notifications; a lost update would show in the total (and
  // under TSan as a race).
  EXPECT_EQ(tally.AwaitAdds(800), 100 * (1 + 2 + 3 + 4 + 5 + 6 + 7 + 8));
  for (auto& adder : adders) adder.join();
}

TEST(ThreadSafetyTest, TimedWaitsReturnTheirCondition) {
  Tally tally;
  EXPECT_FALSE(tally.AwaitAddsUntil(1, std::chrono::steady_clock::now() + 10ms));
  std::thread adder([&tally] { tally.Add(1); });
  EXPECT_TRUE(tally.AwaitAddsUntil(1, std::chrono::steady_clock::now() + 60s));
  adder.join();
  // Already true: no wait at all, even with the deadline gone.
  EXPECT_TRUE(tally.AwaitAddsUntil(1, std::chrono::steady_clock::now() - 1s));
}

TEST(ThreadSafetyTest, UnlockGivesTheMutexUpUntilLock) {
  Tally tally;
  MutexLock lock(tally.mutex());
  lock.Unlock();
  // Another thread can take it now (a MutexLock that kept it would block this forever).
  std::thread other([&tally] { tally.Add(1); });
  other.join();
  lock.Lock();
  std::thread trier([&tally] {
    const bool taken = tally.mutex().TryLock();
    if (taken) tally.mutex().Unlock();
    EXPECT_FALSE(taken);
  });
  trier.join();
}

}  // namespace
}  // namespace brimhaven
