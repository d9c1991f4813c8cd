#pragma once

#include <chrono>

#include "core/env.h"
#include "core/thread_safety.h"

namespace brimhaven::aws::retry {

// The client-side rate limiter of the adaptive retry mode: off until the first throttling
// answer, then a token bucket whose fill rate follows CUBIC (cut by 30% on each throttle,
// growing back along a cubic curve on successes, never above twice the measured send rate).
// Thread-safe.
class RateLimiter {
 public:
  // Rates are measured on `env`'s monotonic clock; null: the real one.
  explicit RateLimiter(os::EnvPtr env = nullptr);
  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  // Takes one send token; returns how long the caller must wait before sending (zero while
  // the limiter is off or tokens are available).
  std::chrono::nanoseconds Acquire();
  // Records the outcome of a sent request.
  void Update(bool throttled);

  bool enabled() const;
  double fill_rate() const;

 private:
  double Now() const;
  void Refill(double now) BRIMHAVEN_REQUIRES(mutex_);
  void SetRate(double rate, double now) BRIMHAVEN_REQUIRES(mutex_);
  void MeasureRate(double now) BRIMHAVEN_REQUIRES(mutex_);

  os::EnvPtr env_;
  mutable Mutex mutex_;
  bool enabled_ BRIMHAVEN_GUARDED_BY(mutex_) = false;
  double fill_rate_ BRIMHAVEN_GUARDED_BY(mutex_) = 0;
  double max_capacity_ BRIMHAVEN_GUARDED_BY(mutex_) = 0;
  double capacity_ BRIMHAVEN_GUARDED_BY(mutex_) = 0;
  double last_refill_ BRIMHAVEN_GUARDED_BY(mutex_) = -1;
  double measured_rate_ BRIMHAVEN_GUARDED_BY(mutex_) = 0;
  double last_rate_bucket_ BRIMHAVEN_GUARDED_BY(mutex_);
  int request_count_ BRIMHAVEN_GUARDED_BY(mutex_) = 0;
  double last_max_rate_ BRIMHAVEN_GUARDED_BY(mutex_) = 0;
  double last_throttle_ BRIMHAVEN_GUARDED_BY(mutex_);
  double time_window_ BRIMHAVEN_GUARDED_BY(mutex_) = 0;
};

}  // namespace brimhaven::aws::retry
