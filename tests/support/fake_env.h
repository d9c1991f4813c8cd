#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/env.h"
#include "core/thread_safety.h"

namespace brimhaven::testing {

// An Env whose clocks stand still until the test moves them. A sleeper wakes when Advance takes
// the clock to its wake-up time, so a test decides exactly when a period ends and never waits for
// real time; WaitForSleepers tells it when a thread has gone to sleep (an interruptible sleep
// counts as a sleeper too, and also wakes when stopped). Variables come from Set,
// never from the process's environment; files and programs are the real ones. Thread-safe.
class FakeEnv final : public os::Env {
 public:
  std::chrono::system_clock::time_point Now() const override {
    MutexLock lock(mutex_);
    return wall_start_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed_);
  }
  std::chrono::steady_clock::time_point Monotonic() const override {
    MutexLock lock(mutex_);
    return steady_start_ + elapsed_;
  }
  void SleepFor(std::chrono::nanoseconds duration) const override {
    InterruptibleSleepFor(duration, std::stop_token());
  }
  bool InterruptibleSleepFor(std::chrono::nanoseconds duration,
                             const std::stop_token& stop) const override {
    // Made before the lock is taken and ended after it is let go: the callback takes the lock,
    // and runs at once on this thread when the stop was requested already.
    std::stop_callback wakeOnStop(stop, [this] {
      MutexLock lock(mutex_);
      changed_.NotifyAll();
    });
    MutexLock lock(mutex_);
    const auto wake = duration > std::chrono::nanoseconds::max() - elapsed_
                          ? std::chrono::nanoseconds::max()
                          : elapsed_ + duration;
    auto entry = wakes_.insert(wake);
    ++sleeps_;
    changed_.NotifyAll();
    changed_.Wait(mutex_, [&]() BRIMHAVEN_REQUIRES(mutex_) {
      return elapsed_ >= wake || stop.stop_requested();
    });
    wakes_.erase(entry);
    changed_.NotifyAll();
    return !stop.stop_requested();
  }

  std::optional<std::string> Variable(std::string_view name) const override {
    MutexLock lock(mutex_);
    auto it = variables_.find(std::string(name));
    if (it == variables_.end()) return std::nullopt;
    return it->second;
  }
  Result<std::string> ReadFile(const std::filesystem::path& path) const override {
    return os::RealEnv()->ReadFile(path);
  }
  Result<os::ProgramOutcome> Run(const os::Program& program) const override {
    return os::RealEnv()->Run(program);
  }

  // Moves both clocks forward and returns once every sleeper whose time has come has left
  // SleepFor (what it does next runs on its own thread, after this returns).
  void Advance(std::chrono::nanoseconds duration) {
    MutexLock lock(mutex_);
    elapsed_ += duration;
    changed_.NotifyAll();
    changed_.Wait(mutex_, [&]() BRIMHAVEN_REQUIRES(mutex_) {
      return wakes_.empty() || *wakes_.begin() > elapsed_;
    });
  }
  // Sets the wall clock to `now` (a jump, as a system clock may make); the monotonic clock stays
  // where it is and no sleeper wakes.
  void SetNow(std::chrono::system_clock::time_point now) {
    MutexLock lock(mutex_);
    wall_start_ = now - std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed_);
  }
  // Sets (or, with nullopt, unsets) a variable.
  void Set(const std::string& name, std::optional<std::string> value) {
    MutexLock lock(mutex_);
    if (value) {
      variables_[name] = *value;
    } else {
      variables_.erase(name);
    }
  }

  // Threads asleep in SleepFor now.
  int sleepers() const {
    MutexLock lock(mutex_);
    return static_cast<int>(wakes_.size());
  }
  // SleepFor calls so far, finished or not.
  int sleeps() const {
    MutexLock lock(mutex_);
    return sleeps_;
  }
  // Waits until at least `n` threads are asleep; false after `patience` of real time, a bound far
  // beyond any expected wait.
  bool WaitForSleepers(int n, std::chrono::milliseconds patience = std::chrono::seconds(30)) const {
    MutexLock lock(mutex_);
    return changed_.WaitFor(mutex_, patience, [&]() BRIMHAVEN_REQUIRES(mutex_) {
      return static_cast<int>(wakes_.size()) >= n;
    });
  }

 private:
  const std::chrono::steady_clock::time_point steady_start_ = std::chrono::steady_clock::now();
  mutable Mutex mutex_;
  mutable CondVar changed_;
  std::chrono::system_clock::time_point wall_start_ BRIMHAVEN_GUARDED_BY(mutex_) =
      std::chrono::system_clock::now();
  std::chrono::nanoseconds elapsed_ BRIMHAVEN_GUARDED_BY(mutex_) = std::chrono::nanoseconds::zero();
  mutable std::multiset<std::chrono::nanoseconds> wakes_
      BRIMHAVEN_GUARDED_BY(mutex_);  // of the sleepers
  mutable int sleeps_ BRIMHAVEN_GUARDED_BY(mutex_) = 0;
  std::map<std::string, std::string> variables_ BRIMHAVEN_GUARDED_BY(mutex_);
};

}  // namespace brimhaven::testing
