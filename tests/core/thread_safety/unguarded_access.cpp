// Compiled by check.cmake with clang, never linked: each misuse of a guarded member must fail
// under -Werror=thread-safety, and the control build (every access with its lock) must compile.
#include "core/thread_safety.h"

namespace {

class Counter {
 public:
  void Add() {
    brimhaven::MutexLock lock(mutex_);
    ++count_;
    changed_.NotifyAll();
  }
  void AddLocked() BRIMHAVEN_REQUIRES(mutex_) { ++count_; }
  void AwaitPositive() {
    brimhaven::MutexLock lock(mutex_);
    changed_.Wait(mutex_, [this]() BRIMHAVEN_REQUIRES(mutex_) { return count_ > 0; });
  }
  void AddAfterCallingOut() {
    brimhaven::MutexLock lock(mutex_);
    lock.Unlock();
    lock.Lock();
    ++count_;
  }

  int Misuse() {
#if defined(READ_UNLOCKED)
    return count_;
#elif defined(WRITE_UNLOCKED)
    count_ = 1;
#elif defined(WRITE_AFTER_UNLOCK)
    brimhaven::MutexLock lock(mutex_);
    lock.Unlock();
    count_ = 1;
#elif defined(CALL_REQUIRES_UNLOCKED)
    AddLocked();
#elif defined(WAIT_UNLOCKED)
    changed_.Wait(mutex_);
#elif defined(PREDICATE_UNANNOTATED)
    brimhaven::MutexLock lock(mutex_);
    changed_.Wait(mutex_, [this] { return count_ > 0; });
#elif defined(LOCK_TWICE)
    brimhaven::MutexLock lock(mutex_);
    brimhaven::MutexLock again(mutex_);
#endif
    return 0;
  }

 private:
  brimhaven::Mutex mutex_;
  brimhaven::CondVar changed_;
  int count_ BRIMHAVEN_GUARDED_BY(mutex_) = 0;
};

}  // namespace

int Use() {
  Counter counter;
  counter.Add();
  counter.AwaitPositive();
  counter.AddAfterCallingOut();
  return counter.Misuse();
}
