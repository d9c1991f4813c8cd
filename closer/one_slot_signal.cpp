#include "closer/one_slot_signal.h"

namespace brimhaven::closer {

OneSlotSignal::OneSlotSignal(std::shared_ptr<Notifier> receiver) : receiver_(std::move(receiver)) {}

void OneSlotSignal::Filled() {
  if (receiver_) receiver_->Notify();
}

bool OneSlotSignal::TryPut() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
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
    std::lock_guard<std::mutex> lock(mutex_);
    cv_.notify_all();
  });
  bool put = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return !full_ || context.Done().IsGiven(); });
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
  std::lock_guard<std::mutex> lock(mutex_);
  if (!full_) return false;
  full_ = false;
  cv_.notify_all();
  return true;
}

bool OneSlotSignal::Pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return full_;
}

}  // namespace brimhaven::closer
