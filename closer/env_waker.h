#pragma once

#include <chrono>
#include <stop_token>

#include "core/env.h"
#include "core/export.h"
#include "core/thread_safety.h"

namespace brimhaven::closer {

// Lets a waiter of a synchronisation object sleep on an Env's clock (so that a test's fake clock
// decides when its deadline passes) and still be woken by the object's changes, as a condition
// variable's waiter would be. The owner calls Changed wherever it notifies its condition
// variable, and WaitUntil in place of the condition variable's wait_until; both with the owner's
// lock held, which guards the waker too.
class BRIMHAVEN_EXPORT EnvWaker {
 public:
  // Wakes every waiter of WaitUntil to look at the owner's state again.
  void Changed() {
    if (!changed_.stop_possible()) return;  // nobody waits on an Env
    changed_.request_stop();
    changed_ = std::stop_source(std::nostopstate);
  }

  // Waits, `mutex` held on entry and on return but not while sleeping, until `done()` holds or
  // `env`'s monotonic clock reaches `deadline`; returns `done()`. As with CondVar's waits, the
  // body is not analysed (`done` runs with the caller's lock, which the analysis cannot follow
  // into a template argument); `done` is, annotated BRIMHAVEN_REQUIRES(mutex).
  template <typename Done>
  bool WaitUntil(Mutex& mutex, std::chrono::steady_clock::time_point deadline, const os::Env& env,
                 Done done) BRIMHAVEN_REQUIRES(mutex) BRIMHAVEN_NO_THREAD_SAFETY_ANALYSIS {
    while (!done()) {
      const auto now = env.Monotonic();
      if (now >= deadline) return false;
      if (!changed_.stop_possible()) changed_ = std::stop_source();
      const std::stop_token changed = changed_.get_token();
      mutex.Unlock();
      env.InterruptibleSleepFor(deadline - now, changed);
      mutex.Lock();
    }
    return true;
  }

 private:
  // Made by the first waiter after a change; requested (and dropped) at the next change.
  std::stop_source changed_{std::nostopstate};
};

}  // namespace brimhaven::closer
