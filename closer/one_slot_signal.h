#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "closer/context.h"
#include "closer/notifier.h"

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
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool full_ = false;  // guarded by mutex_
};

}  // namespace brimhaven::closer
