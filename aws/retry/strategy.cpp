/*
 * Decides from the error and attempt number whether to retry, and draws a random wait below a
 * capped, doubling ceiling.
 */
#include "aws/retry/strategy.h"

#include <algorithm>
#include <cmath>

namespace brimhaven::aws::retry {

Strategy::Strategy(Settings settings)
    : settings_(std::move(settings)),
      random_(settings_.random ? settings_.random : DefaultRandomSource()) {
  // Zero or a negative setting still allows the first attempt.
  settings_.max_attempts = std::max(settings_.max_attempts, 1);
}

bool Strategy::ShouldRetry(const Error& error, int attempt) const {
  return attempt < settings_.max_attempts && IsRetryable(error);
}

std::chrono::nanoseconds Strategy::Delay(int attempt) const {
  // min(base * 2^(attempt-1), cap), computed in double to stay clear of overflow.
  double base = static_cast<double>(settings_.base_delay.count());
  double cap = static_cast<double>(settings_.max_backoff.count());
  // With the default settings, attempts 1 to 6 give 1, 2, 4, 8, 16 and 32 s, the last cut to 20.
  double exp = std::ldexp(base, std::clamp(attempt - 1, 0, 62));
  double ceiling = std::min(exp, cap);
  double r = std::clamp(random_->Next(), 0.0, 1.0);
  return std::chrono::nanoseconds(static_cast<std::int64_t>(r * ceiling));
}

}  // namespace brimhaven::aws::retry
