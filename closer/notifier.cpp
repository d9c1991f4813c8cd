/*
 * Counts notifications so that a waiter can tell whether anything happened since it last looked. A
 * waiter that read generation 4 before checking its sources returns at once if Notify has made it
 * 5 meanwhile.
 */
#include "closer/notifier.h"

namespace brimhaven::closer {

void Notifier::Notify() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++generation_;
    // Wakes waiters sleeping on an Env, which cv_ does not reach.
    waker_.Changed();
  }
  cv_.notify_all();
}

std::uint64_t Notifier::Generation() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return generation_;
}

bool Notifier::WaitUntil(std::uint64_t seen, std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_until(lock, deadline, [&] { return generation_ != seen; });
}

bool Notifier::WaitUntil(std::uint64_t seen, std::chrono::steady_clock::time_point deadline,
                         const os::Env& env) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return waker_.WaitUntil(lock, deadline, env, [&] { return generation_ != seen; });
}

}  // namespace brimhaven::closer
