#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

// Clang's thread-safety analysis (-Wthread-safety): a member declared
// BRIMHAVEN_GUARDED_BY(mutex_) may only be read or written with mutex_ held, and the compiler
// proves it at every access. The macros expand to nothing for other compilers. They carry the
// library's prefix because this header is installed with the public ones, where a bare
// GUARDED_BY could collide with a user's own.
//
// Locks are taken through Mutex and MutexLock below (std::mutex and std::lock_guard carry no
// capability attributes in libstdc++, so the analysis cannot see them).
#if defined(__clang__)
#define BRIMHAVEN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define BRIMHAVEN_THREAD_ANNOTATION(x)
#endif

// On a class: its objects are capabilities (locks) the analysis tracks.
#define BRIMHAVEN_CAPABILITY(name) BRIMHAVEN_THREAD_ANNOTATION(capability(name))
// On a class: an RAII object that holds a capability for its lifetime.
#define BRIMHAVEN_SCOPED_CAPABILITY BRIMHAVEN_THREAD_ANNOTATION(scoped_lockable)
// On a member: reading it needs the capability held (shared or exclusive), writing it exclusive.
#define BRIMHAVEN_GUARDED_BY(x) BRIMHAVEN_THREAD_ANNOTATION(guarded_by(x))
// On a pointer member: the pointee is guarded (the pointer itself is not).
#define BRIMHAVEN_PT_GUARDED_BY(x) BRIMHAVEN_THREAD_ANNOTATION(pt_guarded_by(x))
// On a capability member: the order in which locks are taken (checked with -Wthread-safety-beta).
#define BRIMHAVEN_ACQUIRED_BEFORE(...) BRIMHAVEN_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define BRIMHAVEN_ACQUIRED_AFTER(...) BRIMHAVEN_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
// On a function: its callers must hold the capabilities (exclusively, or at least shared).
#define BRIMHAVEN_REQUIRES(...) BRIMHAVEN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define BRIMHAVEN_REQUIRES_SHARED(...) \
  BRIMHAVEN_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// On a function: it takes, or gives up, the capabilities (none named: the object itself).
#define BRIMHAVEN_ACQUIRE(...) BRIMHAVEN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define BRIMHAVEN_ACQUIRE_SHARED(...) \
  BRIMHAVEN_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define BRIMHAVEN_RELEASE(...) BRIMHAVEN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define BRIMHAVEN_RELEASE_SHARED(...) \
  BRIMHAVEN_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
// On a function: it takes the capability when it returns the given value.
#define BRIMHAVEN_TRY_ACQUIRE(...) BRIMHAVEN_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// On a function: its callers must not hold the capabilities (it takes them itself).
#define BRIMHAVEN_EXCLUDES(...) BRIMHAVEN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// On a function: it checks at run time that the capability is held; the analysis trusts it.
#define BRIMHAVEN_ASSERT_CAPABILITY(x) BRIMHAVEN_THREAD_ANNOTATION(assert_capability(x))
// On a function: it returns a reference to the capability named.
#define BRIMHAVEN_RETURN_CAPABILITY(x) BRIMHAVEN_THREAD_ANNOTATION(lock_returned(x))
// On a function: its body is not analysed (for the few bodies the analysis cannot follow, such
// as a wait that hands the lock to the standard library; say why at each use).
#define BRIMHAVEN_NO_THREAD_SAFETY_ANALYSIS BRIMHAVEN_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace brimhaven {

class CondVar;

// A std::mutex the analysis knows as a capability. Not recursive.
class BRIMHAVEN_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() BRIMHAVEN_ACQUIRE() { mutex_.lock(); }
  void Unlock() BRIMHAVEN_RELEASE() { mutex_.unlock(); }
  bool TryLock() BRIMHAVEN_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  friend class CondVar;
  std::mutex mutex_;
};

// Holds a Mutex from construction to destruction. Unlock and Lock let a scope give the mutex up
// for a while (to call out, or to sleep) and take it back; the destructor releases it only when
// held.
class BRIMHAVEN_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) BRIMHAVEN_ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexLock() BRIMHAVEN_RELEASE() {
    if (held_) mutex_.Unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() BRIMHAVEN_RELEASE() {
    held_ = false;
    mutex_.Unlock();
  }
  void Lock() BRIMHAVEN_ACQUIRE() {
    mutex_.Lock();
    held_ = true;
  }

 private:
  Mutex& mutex_;
  bool held_ = true;
};

// A condition variable whose waits name the Mutex they release while blocked, so that the
// analysis checks the caller holds it. A predicate reads guarded state, so it is a lambda
// annotated BRIMHAVEN_REQUIRES(mutex) itself:
//
//   ready_.Wait(mutex_, [this]() BRIMHAVEN_REQUIRES(mutex_) { return !tasks_.empty(); });
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  void NotifyOne() noexcept { cv_.notify_one(); }
  void NotifyAll() noexcept { cv_.notify_all(); }

  // Releases `mutex` while blocked and holds it again on return; may wake spuriously.
  void Wait(Mutex& mutex) BRIMHAVEN_REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    cv_.wait(lock);
    lock.release();
  }
  // False when `deadline` passed (the caller checks its condition either way).
  template <typename Clock, typename Duration>
  bool WaitUntil(Mutex& mutex, const std::chrono::time_point<Clock, Duration>& deadline)
      BRIMHAVEN_REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    const bool woken = cv_.wait_until(lock, deadline) == std::cv_status::no_timeout;
    lock.release();
    return woken;
  }

  // Until `done()` holds. The analysis cannot see that `done` runs with `mutex` held (it runs
  // here, where the lock is only the caller's), so these bodies are not analysed; `done` itself
  // is, being annotated BRIMHAVEN_REQUIRES(mutex).
  template <typename Done>
  void Wait(Mutex& mutex, Done done) BRIMHAVEN_REQUIRES(mutex) BRIMHAVEN_NO_THREAD_SAFETY_ANALYSIS {
    while (!done()) Wait(mutex);
  }
  // As above until `deadline`; returns `done()`.
  template <typename Clock, typename Duration, typename Done>
  bool WaitUntil(Mutex& mutex, const std::chrono::time_point<Clock, Duration>& deadline, Done done)
      BRIMHAVEN_REQUIRES(mutex) BRIMHAVEN_NO_THREAD_SAFETY_ANALYSIS {
    while (!done()) {
      if (!WaitUntil(mutex, deadline)) return done();
    }
    return true;
  }
  template <typename Rep, typename Period, typename Done>
  bool WaitFor(Mutex& mutex, const std::chrono::duration<Rep, Period>& timeout, Done done)
      BRIMHAVEN_REQUIRES(mutex) BRIMHAVEN_NO_THREAD_SAFETY_ANALYSIS {
    return WaitUntil(mutex, std::chrono::steady_clock::now() + timeout, std::move(done));
  }

 private:
  std::condition_variable cv_;
};

}  // namespace brimhaven
