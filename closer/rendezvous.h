#pragma once

#include <chrono>
#include <deque>
#include <memory>

#include "closer/env_waker.h"
#include "closer/notifier.h"
#include "core/env.h"
#include "core/thread_safety.h"

namespace brimhaven::closer {

// A signal without a buffer: a send completes only when a receiver takes it, so the sender
// learns that the other side has seen it (a stop request and its confirmation). Several senders
// may wait at once; receivers take their offers in order. Thread-safe.
class Rendezvous {
 public:
  // `receiver` (optional) is notified whenever an offer arrives, for receivers that wait on
  // several sources.
  explicit Rendezvous(std::shared_ptr<Notifier> receiver = nullptr);
  Rendezvous(const Rendezvous&) = delete;
  Rendezvous& operator=(const Rendezvous&) = delete;

  // Offers one signal and waits until a receiver takes it. When `deadline` passes first the
  // offer is withdrawn and the result is false; a taken offer always gives true.
  bool SendUntil(std::chrono::steady_clock::time_point deadline);
  // As above, with `deadline` on `env`'s monotonic clock and the wait one of `env`'s sleeps.
  bool SendUntil(std::chrono::steady_clock::time_point deadline, const os::Env& env);
  // Takes a waiting offer, if there is one, without blocking.
  bool TryReceive();
  // Waits for an offer until `deadline`; true when one was taken.
  bool ReceiveUntil(std::chrono::steady_clock::time_point deadline);
  bool ReceiveUntil(std::chrono::steady_clock::time_point deadline, const os::Env& env);

 private:
  struct Offer {
    bool taken = false;
  };
  bool TakeLocked() BRIMHAVEN_REQUIRES(mutex_);
  // Wakes the waiters of both kinds.
  void ChangedLocked() BRIMHAVEN_REQUIRES(mutex_);
  // Waits until `done()` or `deadline`, on `env` when there is one.
  template <typename Done>
  bool WaitLocked(std::chrono::steady_clock::time_point deadline, const os::Env* env, Done done)
      BRIMHAVEN_REQUIRES(mutex_);
  bool Send(std::chrono::steady_clock::time_point deadline, const os::Env* env);
  bool Receive(std::chrono::steady_clock::time_point deadline, const os::Env* env);

  std::shared_ptr<Notifier> receiver_;
  Mutex mutex_;
  CondVar cv_;
  // Each points into a waiting sender's frame.
  std::deque<Offer*> offers_ BRIMHAVEN_GUARDED_BY(mutex_);
  EnvWaker waker_ BRIMHAVEN_GUARDED_BY(mutex_);
};

}  // namespace brimhaven::closer
