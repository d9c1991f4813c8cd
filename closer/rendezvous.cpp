/*
 * Hands a signal from sender to receiver through a queue of pointers to offers on the senders'
 * stacks. Send queues its offer and sleeps until TakeLocked marks it taken or the deadline passes.
 * Both directions share WaitLocked, which sleeps on cv_ or, given an Env, through waker_.
 */
#include "closer/rendezvous.h"

#include <algorithm>

namespace brimhaven::closer {

Rendezvous::Rendezvous(std::shared_ptr<Notifier> receiver) : receiver_(std::move(receiver)) {}

bool Rendezvous::SendUntil(std::chrono::steady_clock::time_point deadline) {
  return Send(deadline, nullptr);
}

bool Rendezvous::SendUntil(std::chrono::steady_clock::time_point deadline, const os::Env& env) {
  return Send(deadline, &env);
}

bool Rendezvous::ReceiveUntil(std::chrono::steady_clock::time_point deadline) {
  return Receive(deadline, nullptr);
}

bool Rendezvous::ReceiveUntil(std::chrono::steady_clock::time_point deadline, const os::Env& env) {
  return Receive(deadline, &env);
}

void Rendezvous::ChangedLocked() {
  cv_.NotifyAll();
  waker_.Changed();
}

template <typename Done>
bool Rendezvous::WaitLocked(std::chrono::steady_clock::time_point deadline, const os::Env* env,
                            Done done) {
  if (env) return waker_.WaitUntil(mutex_, deadline, *env, done);
  return cv_.WaitUntil(mutex_, deadline, done);
}

bool Rendezvous::Send(std::chrono::steady_clock::time_point deadline, const os::Env* env) {
  Offer offer;
  MutexLock lock(mutex_);
  offers_.push_back(&offer);
  ChangedLocked();
  if (receiver_) {
    // Notify runs without mutex_, so a receiver may take the offer in this gap; the wait below
    // then returns at once.
    lock.Unlock();
    receiver_->Notify();
    lock.Lock();
  }
  WaitLocked(deadline, env, [&]() BRIMHAVEN_REQUIRES(mutex_) { return offer.taken; });
  // An untaken offer is still queued and must be removed before this frame, which the queue points
  // into, goes away.
  if (!offer.taken) {
    offers_.erase(std::find(offers_.begin(), offers_.end(), &offer));
    return false;
  }
  return true;
}

bool Rendezvous::TakeLocked() {
  if (offers_.empty()) return false;
  offers_.front()->taken = true;
  offers_.pop_front();
  ChangedLocked();
  return true;
}

bool Rendezvous::TryReceive() {
  MutexLock lock(mutex_);
  return TakeLocked();
}

bool Rendezvous::Receive(std::chrono::steady_clock::time_point deadline, const os::Env* env) {
  MutexLock lock(mutex_);
  WaitLocked(deadline, env, [&]() BRIMHAVEN_REQUIRES(mutex_) { return !offers_.empty(); });
  // After a timeout the queue is still empty, so this returns false.
  return TakeLocked();
}

}  // namespace brimhaven::closer
