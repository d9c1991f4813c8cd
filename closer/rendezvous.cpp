#include "closer/rendezvous.h"

#include <algorithm>

namespace brimhaven::closer {

Rendezvous::Rendezvous(std::shared_ptr<Notifier> receiver) : receiver_(std::move(receiver)) {}

bool Rendezvous::SendUntil(std::chrono::steady_clock::time_point deadline) {
  Offer offer;
  std::unique_lock<std::mutex> lock(mutex_);
  offers_.push_back(&offer);
  cv_.notify_all();
  if (receiver_) {
    lock.unlock();
    receiver_->Notify();
    lock.lock();
  }
  cv_.wait_until(lock, deadline, [&] { return offer.taken; });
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
  cv_.notify_all();
  return true;
}

bool Rendezvous::TryReceive() {
  std::lock_guard<std::mutex> lock(mutex_);
  return TakeLocked();
}

bool Rendezvous::ReceiveUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait_until(lock, deadline, [&] { return !offers_.empty(); });
  return TakeLocked();
}

}  // namespace brimhaven::closer
