/*
 * Paces sends with a token bucket whose rate follows the outcomes of earlier requests. Acquire
 * charges a token before a send and returns the wait; Update, after the outcome is known, measures
 * the request rate, picks a new fill rate and applies it through SetRate. Until the first throttle
 * Acquire charges nothing, yet Update already keeps the measurement current.
 */
#include "aws/retry/rate_limiter.h"

#include <algorithm>
#include <cmath>

namespace brimhaven::aws::retry {
namespace {

constexpr double kMinFillRate = 0.5;
constexpr double kMinCapacity = 1;
constexpr double kSmooth = 0.8;
constexpr double kBeta = 0.7;
constexpr double kScale = 0.4;

}  // namespace

RateLimiter::RateLimiter(os::EnvPtr env) : env_(os::EnvOrReal(std::move(env))) {
  double t = Now();
  last_rate_bucket_ = std::floor(t);
  last_throttle_ = t;
}

// Seconds, as the rates are per second.
double RateLimiter::Now() const {
  return std::chrono::duration<double>(env_->Monotonic().time_since_epoch()).count();
}

void RateLimiter::Refill(double now) {
  if (last_refill_ < 0) {
    last_refill_ = now;
    return;
  }
  capacity_ = std::min(max_capacity_, capacity_ + (now - last_refill_) * fill_rate_);
  last_refill_ = now;
}

void RateLimiter::SetRate(double rate, double now) {
  // Credits the elapsed time at the old rate before the new one takes effect.
  Refill(now);
  fill_rate_ = std::max(rate, kMinFillRate);
  max_capacity_ = std::max(rate, kMinCapacity);
  capacity_ = std::min(capacity_, max_capacity_);
}

void RateLimiter::MeasureRate(double now) {
  // Rounds down to half seconds: 10 updates over one step give 20 per second, weighted 0.8 against
  // the old average.
  double bucket = std::floor(now * 2) / 2;
  ++request_count_;
  if (bucket > last_rate_bucket_) {
    double current = request_count_ / (bucket - last_rate_bucket_);
    measured_rate_ = current * kSmooth + measured_rate_ * (1 - kSmooth);
    request_count_ = 0;
    last_rate_bucket_ = bucket;
  }
}

std::chrono::nanoseconds RateLimiter::Acquire() {
  MutexLock lock(mutex_);
  if (!enabled_) return std::chrono::nanoseconds(0);
  Refill(Now());
  double wait = 0;
  // With 0 tokens at 2 per second the wait is 0.5 s. SetRate's minimum keeps the divisor above
  // zero.
  if (capacity_ < 1) wait = (1 - capacity_) / fill_rate_;
  capacity_ -= 1;  // may go below zero: the wait pays it back
  return std::chrono::nanoseconds(static_cast<std::int64_t>(wait * 1e9));
}

void RateLimiter::Update(bool throttled) {
  MutexLock lock(mutex_);
  double now = Now();
  MeasureRate(now);
  double rate;
  if (throttled) {
    double rate_to_use = enabled_ ? std::min(measured_rate_, fill_rate_) : measured_rate_;
    last_max_rate_ = rate_to_use;
    time_window_ = std::cbrt(last_max_rate_ * (1 - kBeta) / kScale);
    last_throttle_ = now;
    rate = rate_to_use * kBeta;
    enabled_ = true;
  } else {
    time_window_ = std::cbrt(last_max_rate_ * (1 - kBeta) / kScale);
    // For a last maximum of 10 the window is cbrt(7.5), about 1.96 s: the curve starts at 7, the
    // rate after the cut, and regains 10 when the window ends.
    rate = kScale * std::pow(now - last_throttle_ - time_window_, 3) + last_max_rate_;
  }
  SetRate(std::min(rate, 2 * measured_rate_), now);
}

bool RateLimiter::enabled() const {
  MutexLock lock(mutex_);
  return enabled_;
}

double RateLimiter::fill_rate() const {
  MutexLock lock(mutex_);
  return fill_rate_;
}

}  // namespace brimhaven::aws::retry
