/*
 * Keeps a mutex-guarded token count that Acquire lowers before a retry and OnSuccess raises again,
 * never above the starting capacity.
 */
#include "aws/retry/quota.h"

#include <algorithm>

#include "aws/retry/retry.h"

namespace brimhaven::aws::retry {

Quota::Quota(int capacity) : capacity_(capacity), available_(capacity) {}

int Quota::Acquire(const Error& error) {
  int cost = IsTimeout(error) ? kTimeoutRetryCost : kRetryCost;
  MutexLock lock(mutex_);
  if (available_ < cost) return 0;
  available_ -= cost;
  return cost;
}

void Quota::OnSuccess(int taken) {
  MutexLock lock(mutex_);
  // Two ordinary retries took 5 each, so taken = 10 returns 10; success without a retry adds 1.
  available_ = std::min(capacity_, available_ + (taken > 0 ? taken : kNoRetryIncrement));
}

int Quota::available() const {
  MutexLock lock(mutex_);
  return available_;
}

}  // namespace brimhaven::aws::retry
