#include "closer/one_slot_signal.h"

namespace brimhaven::closer {

OneSlotSignal::OneSlotSignal(std::shared_ptr<Notifier> receiver) : receiver_(std::move(receiver)) {}

void OneSlotSignal::Filled() {
  if (receiver_) receiver_->Notify();
}

bool OneSlotSignal::TryPut() {
  {
    MutexLock lock(mutex_);
    if (full_) return false;
    full_ = true;
  }
  Filled();
  return true;
}

bool OneSlotSignal::Put(const Context& context) {
  if (TryPut()) return true;
  // The context's done signal wakes this wait through a callback that takes our lock, so the
  // wake-up cannot slip in between the check and the wait.
  auto id = context.Done().AddCallback([this] {
    MutexLock lock(mutex_);
    cv_.NotifyAll();
  });
  bool put = false;
  {
    MutexLock lock(mutex_);
    cv_.Wait(mutex_,
             [&]() BRIMHAVEN_REQUIRES(mutex_) { return !full_ || context.Done().IsGiven(); });
    if (!full_) {
      full_ = true;
      put = true;
    }
  }
  context.Done().RemoveCallback(id);
  if (put) Filled();
  return put;
}

bool OneSlotSignal::TryTake() {
  MutexLock lock(mutex_);
  if (!full_) return false;
  full_ = false;
  cv_.NotifyAll();
  return true;
}

bool OneSlotSignal::Pending() const {
  MutexLock lock(mutex_);
  return full_;
}

}  // namespace brimhaven::closer
