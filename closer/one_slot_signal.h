#pragma once

#include <memory>

#include "closer/context.h"
#include "closer/notifier.h"
#include "core/thread_safety.h"

namespace brimhaven::closer {

// A queue of signals with room for one pending request (a flush request): a request made while
// one is already pending waits until the receiver takes the pending one. Thread-safe.
class OneSlotSignal {
 public:
  // `receiver` (optional) is notified whenever the slot fills.
  explicit OneSlotSignal(std::shared_ptr<Notifier> receiver = nullptr);
  OneSlotSignal(const OneSlotSignal&) = delete;
  OneSlotSignal& operator=(const OneSlotSignal&) = delete;

  // Fills the slot if it is free, without blocking.
  bool TryPut();
  // Fills the slot, waiting while it is full until the receiver frees it or `context` is done.
  // False when the context ended the wait.
  bool Put(const Context& context);
  // Empties the slot if it holds a request, without blocking.
  bool TryTake();
  bool Pending() const;

 private:
  void Filled();

  std::shared_ptr<Notifier> receiver_;
  mutable Mutex mutex_;
  CondVar cv_;
  bool full_ BRIMHAVEN_GUARDED_BY(mutex_) = false;
};

}  // namespace brimhaven::closer
