#pragma once

#include "core/error.h"
#include "core/thread_safety.h"

namespace brimhaven::aws::retry {

// The retry quota (token bucket) shared by every request of one client: a retry takes tokens, a
// success puts some back; an empty bucket stops further retries. Thread-safe.
class Quota {
 public:
  static constexpr int kInitialTokens = 500;
  static constexpr int kRetryCost = 5;
  static constexpr int kTimeoutRetryCost = 10;
  static constexpr int kNoRetryIncrement = 1;

  explicit Quota(int capacity = kInitialTokens);
  Quota(const Quota&) = delete;
  Quota& operator=(const Quota&) = delete;

  // Takes the cost of retrying after `error`; returns the tokens taken, or 0 when the bucket
  // cannot pay (no retry then).
  int Acquire(const Error& error);
  // After a successful attempt: `taken` is what the request's retries took in total (0 when
  // it succeeded at once, which refunds kNoRetryIncrement).
  void OnSuccess(int taken);

  int available() const;

 private:
  mutable Mutex mutex_;
  int capacity_;
  int available_ BRIMHAVEN_GUARDED_BY(mutex_);
};

}  // namespace brimhaven::aws::retry
