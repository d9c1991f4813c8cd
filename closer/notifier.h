#pragma once

#include <chrono>
#include <cstdint>

#include "closer/env_waker.h"
#include "core/env.h"
#include "core/thread_safety.h"

namespace brimhaven::closer {

// Wakes a task that waits on several signal sources and a timer at once (a loop's "select").
// The sources call Notify() whenever something becomes ready; the waiting task reads
// Generation(), checks every source, and if none was ready waits for the generation to move on.
// Nothing is lost between the check and the wait. Thread-safe.
class Notifier {
 public:
  Notifier() = default;
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  void Notify();
  std::uint64_t Generation() const;
  // Waits until the generation differs from `seen` or `deadline` passes. True when it moved on.
  bool WaitUntil(std::uint64_t seen, std::chrono::steady_clock::time_point deadline) const;
  // As above, with `deadline` on `env`'s monotonic clock and the wait one of `env`'s sleeps.
  bool WaitUntil(std::uint64_t seen, std::chrono::steady_clock::time_point deadline,
                 const os::Env& env) const;

 private:
  mutable Mutex mutex_;
  mutable CondVar cv_;
  std::uint64_t generation_ BRIMHAVEN_GUARDED_BY(mutex_) = 0;
  mutable EnvWaker waker_ BRIMHAVEN_GUARDED_BY(mutex_);
};

}  // namespace brimhaven::closer
