/*
 * Keeps one mutex-guarded token balance that Acquire lowers before a retry and OnSuccess raises,
 * up to the capacity.
 */
#include "aws/retry/quota.h"

#include <algorithm>

#include "aws/retry/retry.h"

namespace brimhaven::aws::retry {

Quota::Quota(int capacity) : capacity_(capacity), available_(capacity) {}

int Quota::Acquire(const Error& error) {
  int cost = IsTimeout(error) ? kTimeoutRetryCost : kRetryCost;
  std::lock_guard<std::mutex> lock(mutex_);
  // Nothing is taken on refusal: with 7 tokens left, a timeout (10) is refused while another error
  // (5) still passes.
  if (available_ < cost) return 0;
  available_ -= cost;
  return cost;
}

void Quota::OnSuccess(int taken) {
  std::lock_guard<std::mutex> lock(mutex_);
  available_ = std::min(capacity_, available_ + (taken > 0 ? taken : kNoRetryIncrement));
}

int Quota::available() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return available_;
}

}  // namespace brimhaven::aws::retry
