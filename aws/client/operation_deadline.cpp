/*
 * Reads the time limit for one operation from the environment and words the error for an operation
 * that exceeds it.
 */
#include "aws/client/operation_deadline.h"

#include <charconv>
#include <cmath>
#include <string>

#include "core/format.h"

namespace brimhaven::aws::client {

namespace {

constexpr double kLongestSeconds = 24 * 60 * 60;

// "20s", "1.5s", "2m0s": the limit as the messages show durations.
std::string DurationText(std::chrono::milliseconds limit) {
  // 90500 ms leaves 30500 ms past the full minute, giving "1m30.5s".
  const auto ms = limit.count();
  const std::string seconds = FormatFloat(static_cast<double>(ms % 60000) / 1000.0) + "s";
  if (ms < 60000) return seconds;
  return Sprintf("%dm%s", ms / 60000, seconds);
}

}  // namespace

Result<std::chrono::milliseconds> OperationTimeoutFromEnvironment(
    const os::Env& env, std::chrono::milliseconds fallback) {
  std::optional<std::string> text = env.Variable("AWS_OPERATION_TIMEOUT");
  if (!text || text->empty()) return fallback;
  double seconds = 0;
  auto [ptr, ec] =
      std::from_chars(text->data(), text->data() + text->size(), seconds, std::chars_format::fixed);
  // The end pointer check refuses trailing text such as "20s". NaN passes both range comparisons,
  // hence the isfinite test, and the upper bound keeps the conversion to milliseconds well within
  // 64 bits.
  if (ec != std::errc() || ptr != text->data() + text->size() || !std::isfinite(seconds) ||
      seconds < 0 || seconds > kLongestSeconds) {
    return Errorf("invalid AWS_OPERATION_TIMEOUT %q: expected a number of seconds from 0 to 86400",
                  *text);
  }
  // Rounded up so that a tiny positive limit such as 0.0004 becomes 1 ms and not 0, which would
  // turn the limit off.
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(seconds * 1000)));
}

Error OperationTimedOut(const Error& last, std::string_view service, std::string_view operation,
                        std::chrono::milliseconds limit) {
  return Wrapf(last, "%s %s: no answer within %s, retries included (AWS_OPERATION_TIMEOUT): %s",
               service, operation, DurationText(limit), last.message());
}

}  // namespace brimhaven::aws::client
