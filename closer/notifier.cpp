/*
 * A counter under mutex_ carries the news, and each Notify wakes both kinds of waiter: those on
 * cv_ and those asleep on an Env through waker_.
 */
#include "closer/notifier.h"

namespace brimhaven::closer {

void Notifier::Notify() {
  {
    MutexLock lock(mutex_);
    ++generation_;
    waker_.Changed();
  }
  cv_.NotifyAll();
}

std::uint64_t Notifier::Generation() const {
  MutexLock lock(mutex_);
  return generation_;
}

bool Notifier::WaitUntil(std::uint64_t seen, std::chrono::steady_clock::time_point deadline) const {
  MutexLock lock(mutex_);
  // If the caller read 4 and a Notify made it 5 before this call, the predicate already holds and
  // no sleep happens.
  return cv_.WaitUntil(mutex_, deadline,
                       [&]() BRIMHAVEN_REQUIRES(mutex_) { return generation_ != seen; });
}

bool Notifier::WaitUntil(std::uint64_t seen, std::chrono::steady_clock::time_point deadline,
                         const os::Env& env) const {
  MutexLock lock(mutex_);
  return waker_.WaitUntil(mutex_, deadline, env,
                          [&]() BRIMHAVEN_REQUIRES(mutex_) { return generation_ != seen; });
}

}  // namespace brimhaven::closer
