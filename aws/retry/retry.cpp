/*
 * Classifies failed attempts for the retry logic and supplies its default randomness and waiting.
 * IsRetryable decides by error kind first, then by service code or HTTP status, building on
 * IsThrottle and the two code tables. IsTimeout is a separate question, which sets the quota cost
 * of a retry and not whether one is allowed. The default random source and sleeper are single
 * shared instances.
 */
#include "aws/retry/retry.h"

#include <algorithm>
#include <cctype>
#include <random>
#include <string>

#include "core/env.h"
#include "core/format.h"
#include "core/thread_safety.h"

namespace brimhaven::aws::retry {
namespace {

constexpr std::string_view kThrottlingCodes[] = {
    "Throttling",
    "ThrottlingException",
    "ThrottledException",
    "RequestThrottledException",
    "TooManyRequestsException",
    "ProvisionedThroughputExceededException",
    "TransactionInProgressException",
    "RequestLimitExceeded",
    "BandwidthLimitExceeded",
    "LimitExceededException",
    "RequestThrottled",
    "SlowDown",
    "EC2ThrottledException",
};

constexpr std::string_view kTransientCodes[] = {
    "RequestTimeout", "RequestTimeoutException", "PriorRequestNotComplete",
    "InternalError",  "InternalFailure",         "ServiceUnavailable",
};

bool RetryableStatus(int status) {
  return status == 500 || status == 502 || status == 503 || status == 504;
}

class OsRandomSource : public RandomSource {
 public:
  OsRandomSource() : engine_(std::random_device{}()) {}
  double Next() override {
    // Each draw advances the engine's state, and DefaultRandomSource hands the same instance to
    // every caller, so draws are serialized.
    MutexLock lock(mutex_);
    return std::uniform_real_distribution<double>(0.0, 1.0)(engine_);
  }

 private:
  Mutex mutex_;
  std::mt19937_64 engine_ BRIMHAVEN_GUARDED_BY(mutex_);
};

class ContextSleeper : public Sleeper {
 public:
  explicit ContextSleeper(os::EnvPtr env) : env_(os::EnvOrReal(std::move(env))) {}

  Error Sleep(std::chrono::nanoseconds duration, const closer::ContextPtr& context) override {
    // Without a context nothing can end the wait early, so it lasts the full duration.
    if (!context) {
      env_->SleepFor(duration);
      return Error();
    }
    // True means the context was done before the duration ran out, and its error tells the caller
    // to stop.
    if (context->Done().WaitFor(duration, *env_)) return context->Err();
    return Error();
  }

 private:
  os::EnvPtr env_;
};

}  // namespace

Result<Mode> ParseMode(std::string_view text) {
  std::string lower(text);
  // The unsigned char parameter matters: std::tolower is undefined for negative values other than
  // EOF, which a plain char can hold.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "standard") return Mode::kStandard;
  if (lower == "legacy") return Mode::kLegacy;
  if (lower == "adaptive") return Mode::kAdaptive;
  return Error::New(Sprintf("invalid retry mode %q: expected standard, adaptive or legacy", text));
}

bool IsThrottlingCode(std::string_view code) {
  return std::find(std::begin(kThrottlingCodes), std::end(kThrottlingCodes), code) !=
         std::end(kThrottlingCodes);
}

bool IsTransientCode(std::string_view code) {
  return std::find(std::begin(kTransientCodes), std::end(kTransientCodes), code) !=
         std::end(kTransientCodes);
}

bool IsThrottle(const Error& error) {
  // Status 429 counts whatever the code, so a service error with an unlisted code is still a
  // throttle.
  if (error.IsAWSService()) return IsThrottlingCode(error.code()) || error.http_status() == 429;
  return error.kind() == ErrorKind::kHTTP && error.http_status() == 429;
}

bool IsTimeout(const Error& error) {
  if (error.IsNetwork()) return error.is_timeout();
  // Both codes are also in kTransientCodes, so IsRetryable accepts them whatever the status.
  return error.IsAWSService() &&
         (error.code() == "RequestTimeout" || error.code() == "RequestTimeoutException");
}

bool IsRetryable(const Error& error) {
  switch (error.kind()) {
    case ErrorKind::kNetwork:
      return true;
    case ErrorKind::kAWSService:
      // Code or status is enough: "InternalError" with status 400 is retried, and so is an
      // unlisted code with 503.
      return IsThrottle(error) || IsTransientCode(error.code()) ||
             RetryableStatus(error.http_status());
    case ErrorKind::kHTTP:
      return IsThrottle(error) || RetryableStatus(error.http_status());
    case ErrorKind::kCanceled:
    case ErrorKind::kGeneric:
    case ErrorKind::kNoCredentials:
      return false;
  }
  // A kind without a case above is not retried.
  return false;
}

std::shared_ptr<RandomSource> DefaultRandomSource() {
  // Built on the first call; concurrent first callers wait for that one initialization.
  static const std::shared_ptr<RandomSource> source = std::make_shared<OsRandomSource>();
  return source;
}

std::shared_ptr<Sleeper> EnvSleeper(os::EnvPtr env) {
  return std::make_shared<ContextSleeper>(std::move(env));
}

std::shared_ptr<Sleeper> DefaultSleeper() {
  static const std::shared_ptr<Sleeper> sleeper = std::make_shared<ContextSleeper>(nullptr);
  return sleeper;
}

}  // namespace brimhaven::aws::retry
