/*
 * Keeps a flag that turns true once, then wakes the blocked threads and runs the registered
 * callbacks. Give moves the callbacks out under mutex_ and calls them with only running_ held.
 * Where both locks are needed, running_ is taken first.
 */
#include "closer/signal.h"

namespace brimhaven::closer {

bool Signal::Give() {
  // Held from before the swap until the last callback returns, so RemoveCallback cannot return
  // while a swapped-out callback is still due.
  MutexLock running(running_);
  std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
  {
    MutexLock lock(mutex_);
    if (given_) return false;
    given_ = true;
    callbacks.swap(callbacks_);
    waker_.Changed();
  }
  cv_.NotifyAll();
  for (auto& entry : callbacks) entry.second();
  return true;
}

std::uint64_t Signal::AddCallback(std::function<void()> callback) const {
  std::uint64_t id;
  {
    MutexLock lock(mutex_);
    id = next_id_++;
    if (!given_) {
      callbacks_.emplace_back(id, std::move(callback));
      return id;
    }
  }
  // Give has already emptied the list and will not look again, so the callback must run here, with
  // mutex_ released.
  callback();
  return id;
}

void Signal::RemoveCallback(std::uint64_t id) const {
  // Give holds this lock through its callbacks, so calling RemoveCallback from one of them would
  // block on its own thread.
  MutexLock running(running_);
  MutexLock lock(mutex_);
  std::erase_if(callbacks_, [id](const auto& entry) { return entry.first == id; });
}

std::size_t Signal::PendingCallbacks() const {
  MutexLock lock(mutex_);
  return callbacks_.size();
}

bool Signal::IsGiven() const {
  MutexLock lock(mutex_);
  return given_;
}

std::size_t Signal::Waiting() const {
  MutexLock lock(mutex_);
  return waiting_;
}

void Signal::Wait() const {
  MutexLock lock(mutex_);
  ++waiting_;
  cv_.Wait(mutex_, [this]() BRIMHAVEN_REQUIRES(mutex_) { return given_; });
  --waiting_;
}

bool Signal::WaitFor(std::chrono::nanoseconds timeout) const {
  return WaitUntil(std::chrono::steady_clock::now() + timeout);
}

bool Signal::WaitUntil(std::chrono::steady_clock::time_point deadline) const {
  MutexLock lock(mutex_);
  ++waiting_;
  const bool given =
      cv_.WaitUntil(mutex_, deadline, [this]() BRIMHAVEN_REQUIRES(mutex_) { return given_; });
  --waiting_;
  return given;
}

bool Signal::WaitFor(std::chrono::nanoseconds timeout, const os::Env& env) const {
  // The deadline must come from env's clock, because the wait compares it with env.Monotonic().
  return WaitUntil(env.Monotonic() + timeout, env);
}

bool Signal::WaitUntil(std::chrono::steady_clock::time_point deadline, const os::Env& env) const {
  MutexLock lock(mutex_);
  ++waiting_;
  const bool given = waker_.WaitUntil(mutex_, deadline, env,
                                      [this]() BRIMHAVEN_REQUIRES(mutex_) { return given_; });
  --waiting_;
  return given;
}

}  // namespace brimhaven::closer
