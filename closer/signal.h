#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "closer/env_waker.h"
#include "core/env.h"
#include "core/export.h"
#include "core/thread_safety.h"

namespace brimhaven::closer {

// A signal that is given once and then stays given: the "done" channel of a cancellation
// context. Waiters block until it is given or their time runs out. Thread-safe.
class BRIMHAVEN_EXPORT Signal {
 public:
  Signal() = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  // Gives the signal; returns false when it had already been given.
  bool Give();
  bool IsGiven() const;
  void Wait() const;
  // True when the signal was given before `timeout` ran out.
  bool WaitFor(std::chrono::nanoseconds timeout) const;
  bool WaitUntil(std::chrono::steady_clock::time_point deadline) const;
  // As above, with the time on `env`'s monotonic clock and the wait one of `env`'s sleeps.
  bool WaitFor(std::chrono::nanoseconds timeout, const os::Env& env) const;
  bool WaitUntil(std::chrono::steady_clock::time_point deadline, const os::Env& env) const;

  // Runs `callback` once when the signal is given (at once, on this thread, if it already was).
  // Callbacks run on the giving thread, outside the signal's state lock; they must be short and
  // must not add or remove callbacks of this signal. Returns an id for RemoveCallback.
  std::uint64_t AddCallback(std::function<void()> callback) const;
  // After this returns the callback is not running and will not run.
  void RemoveCallback(std::uint64_t id) const;
  // Callbacks added that have neither run nor been removed: whoever added one is still waiting
  // on this signal (tests check that waiters take theirs back).
  std::size_t PendingCallbacks() const;
  // Threads blocked in Wait, WaitFor or WaitUntil now (tests wait for a waiter before giving).
  std::size_t Waiting() const;

 private:
  mutable Mutex mutex_;
  mutable CondVar cv_;
  bool given_ BRIMHAVEN_GUARDED_BY(mutex_) = false;
  mutable std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks_
      BRIMHAVEN_GUARDED_BY(mutex_);
  mutable std::uint64_t next_id_ BRIMHAVEN_GUARDED_BY(mutex_) = 1;
  mutable std::size_t waiting_ BRIMHAVEN_GUARDED_BY(mutex_) = 0;
  mutable EnvWaker waker_ BRIMHAVEN_GUARDED_BY(mutex_);
  // Held while callbacks run, so that RemoveCallback can wait for a running one.
  mutable Mutex running_ BRIMHAVEN_ACQUIRED_BEFORE(mutex_);
};

}  // namespace brimhaven::closer
