#include "closer/notifier.h"

namespace brimhaven::closer {

void Notifier::Notify() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++generation_;
  }
  cv_.notify_all();
}

std::uint64_t Notifier::Generation() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return generation_;
}

bool Notifier::WaitUntil(std::uint64_t seen, std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_until(lock, deadline, [&] { return generation_ != seen; });
}

}  // namespace brimhaven::closer
