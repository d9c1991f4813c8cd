/*
 * Keeps a one-way flag and tells others when it is set: blocked threads through cv_ or waker_, the
 * rest through callbacks. Give sets the flag and takes the callback list in one locked step, so a
 * callback added concurrently is either in that list or run by AddCallback itself. Where both
 * locks are held, running_ is taken before mutex_.
 */
#include "closer/signal.h"

namespace brimhaven::closer {

bool Signal::Give() {
  std::lock_guard<std::mutex> running(running_);
  std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (given_) return false;
    given_ = true;
    callbacks.swap(callbacks_);
    waker_.Changed();
  }
  cv_.notify_all();
  // Runs without mutex_, so a callback can call IsGiven on this signal.
  for (auto& entry : callbacks) entry.second();
  return true;
}

std::uint64_t Signal::AddCallback(std::function<void()> callback) const {
  std::uint64_t id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    id = next_id_++;
    if (!given_) {
      callbacks_.emplace_back(id, std::move(callback));
      return id;
    }
  }
  // Already given, so the callback runs here with neither lock held. The id matches no stored
  // entry, and removing it later erases nothing.
  callback();
  return id;
}

void Signal::RemoveCallback(std::uint64_t id) const {
  // Waits out a Give that is running callbacks, so the caller may then destroy what its callback
  // uses.
  std::lock_guard<std::mutex> running(running_);
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(callbacks_, [id](const auto& entry) { return entry.first == id; });
}

std::size_t Signal::PendingCallbacks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return callbacks_.size();
}

bool Signal::IsGiven() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return given_;
}

std::size_t Signal::Waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_;
}

void Signal::Wait() const {
  std::unique_lock<std::mutex> lock(mutex_);
  ++waiting_;
  cv_.wait(lock, [this] { return given_; });
  --waiting_;
}

bool Signal::WaitFor(std::chrono::nanoseconds timeout) const {
  return WaitUntil(std::chrono::steady_clock::now() + timeout);
}

bool Signal::WaitUntil(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock<std::mutex> lock(mutex_);
  ++waiting_;
  const bool given = cv_.wait_until(lock, deadline, [this] { return given_; });
  --waiting_;
  return given;
}

bool Signal::WaitFor(std::chrono::nanoseconds timeout, const os::Env& env) const {
  return WaitUntil(env.Monotonic() + timeout, env);
}

bool Signal::WaitUntil(std::chrono::steady_clock::time_point deadline, const os::Env& env) const {
  std::unique_lock<std::mutex> lock(mutex_);
  ++waiting_;
  const bool given = waker_.WaitUntil(lock, deadline, env, [this] { return given_; });
  --waiting_;
  return given;
}

}  // namespace brimhaven::closer
