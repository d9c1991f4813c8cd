#pragma once

#include <chrono>
#include <memory>

#include "aws/retry/retry.h"
#include "core/error.h"
#include "core/export.h"

namespace brimhaven::aws::retry {

struct BRIMHAVEN_EXPORT Settings {
  Mode mode = Mode::kStandard;
  int max_attempts = kDefaultMaxAttempts;  // including the first; at least 1
  // Full-jitter exponential backoff: rand * min(base * 2^(attempt-1), max_backoff).
  std::chrono::nanoseconds base_delay = std::chrono::seconds(1);
  std::chrono::nanoseconds max_backoff = std::chrono::seconds(20);
  std::shared_ptr<RandomSource> random{};  // null: DefaultRandomSource()
};

// The retry decision, apart from the retry quota: whether a failed attempt is retried and how
// long to wait first. Stateless; safe to share between threads.
class BRIMHAVEN_EXPORT Strategy {
 public:
  explicit Strategy(Settings settings);

  int max_attempts() const { return settings_.max_attempts; }
  Mode mode() const { return settings_.mode; }
  // `attempt` is the number of the attempt that just failed, from 1.
  bool ShouldRetry(const Error& error, int attempt) const;
  std::chrono::nanoseconds Delay(int attempt) const;

 private:
  Settings settings_;
  std::shared_ptr<RandomSource> random_;
};

}  // namespace brimhaven::aws::retry
