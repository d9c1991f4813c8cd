#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "closer/context.h"
#include "core/env.h"
#include "core/error.h"
#include "core/export.h"
#include "core/result.h"

namespace brimhaven::aws::retry {

// The SDKs' retry modes. Legacy behaves as standard here; adaptive adds client-side rate
// limiting (RateLimiter) on top of standard once the service throttles.
enum class Mode { kStandard, kLegacy, kAdaptive };

// "standard", "legacy" or "adaptive" (case-insensitive); anything else is an error naming it.
BRIMHAVEN_EXPORT Result<Mode> ParseMode(std::string_view text);

inline constexpr int kDefaultMaxAttempts = 3;

// The error codes the SDKs treat as throttling and as transient.
BRIMHAVEN_EXPORT bool IsThrottlingCode(std::string_view code);
BRIMHAVEN_EXPORT bool IsTransientCode(std::string_view code);

// Whether a failed attempt may be retried: network errors (not cancellation), throttling and
// transient codes, HTTP 500/502/503/504 and 429, and non-AWS HTTP answers with those statuses.
BRIMHAVEN_EXPORT bool IsRetryable(const Error& error);
BRIMHAVEN_EXPORT bool IsThrottle(const Error& error);
// Timeouts cost more retry quota than other errors.
BRIMHAVEN_EXPORT bool IsTimeout(const Error& error);

// A uniform random number in [0, 1). Injectable so that tests control the jitter.
class BRIMHAVEN_EXPORT RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual double Next() = 0;
};
// A thread-safe source seeded from the operating system.
BRIMHAVEN_EXPORT std::shared_ptr<RandomSource> DefaultRandomSource();

// Waits between attempts. Returns the context's error when it is done first (the wait ends at
// once), else no error. Injectable so that tests do not sleep.
class BRIMHAVEN_EXPORT Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual Error Sleep(std::chrono::nanoseconds duration, const closer::ContextPtr& context) = 0;
};
// Sleeps on `env` (null: the real one), cut short by the context.
BRIMHAVEN_EXPORT std::shared_ptr<Sleeper> EnvSleeper(os::EnvPtr env);
// EnvSleeper on the real Env, shared.
BRIMHAVEN_EXPORT std::shared_ptr<Sleeper> DefaultSleeper();

}  // namespace brimhaven::aws::retry
