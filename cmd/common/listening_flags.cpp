/*
 * Defines the two flags of update listeners and checks what they stored in Options. The flags
 * write through pointers into that object, which must outlive them, and ReadListeningFlags belongs
 * after parsing. It hands the age text to ParseFlagDuration, which adds up pairs of number and
 * unit until the text is used up.
 */
#include "cmd/common/listening_flags.h"

#include <limits>

#include "core/format.h"

namespace brimhaven::cli {

namespace {

// SQS's longest receive wait.
constexpr std::int64_t kMaxPollWait = 20;

}  // namespace

Flag PollWaitFlag(Options& options) {
  Flag flag = IntFlag({"poll-wait"},
                      "Wait up to `SECONDS` (1-20) in each receive of the update queue: fewer "
                      "requests while idle, updates heard as soon",
                      &options.pollWait);
  // Replaces the "0" that IntFlag sets; deriving it from kMaxPollWait keeps the default equal to
  // the upper bound.
  flag.default_value = std::to_string(kMaxPollWait);
  return flag;
}

Flag MaxAgeFlag(Options& options) {
  return TextFlag({"max-age"},
                  "Read a cached value again from the table once it is `DURATION` old (such as "
                  "90s, 15m, 1h), even without an update broadcast; 0: never",
                  "", "15m", &options.maxAge);
}

Result<ListeningSettings> ReadListeningFlags(const Options& options) {
  ListeningSettings settings;
  // Zero is what Options starts with, so it counts as not given and waitTimeSeconds stays 0.
  if (options.pollWait != 0) {
    if (options.pollWait < 1 || options.pollWait > kMaxPollWait) {
      return Errorf("--poll-wait must be 1 to %d seconds, not %d", kMaxPollWait, options.pollWait);
    }
    settings.waitTimeSeconds = options.pollWait;
  }
  if (!options.maxAge.empty()) {
    auto age = ParseFlagDuration(options.maxAge);
    if (!age) {
      return Errorf("--max-age takes a duration such as 90s, 15m or 1h (0: never), not %q",
                    options.maxAge);
    }
    settings.maxAge = *age;
  }
  return settings;
}

std::optional<std::chrono::nanoseconds> ParseFlagDuration(std::string_view text) {
  if (text == "0") return std::chrono::nanoseconds(0);
  // Summed in milliseconds, the finest unit taken; a hundred years keeps far from overflow.
  constexpr std::int64_t kLimitMs = std::int64_t{100} * 365 * 24 * 3600 * 1000;
  std::int64_t totalMs = 0;
  if (text.empty()) return std::nullopt;
  while (!text.empty()) {
    std::size_t digits = 0;
    std::int64_t number = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
      number = number * 10 + (text[digits] - '0');
      // Checked at each digit, so the next multiplication by ten starts from at most 3153600000000
      // and cannot overflow.
      if (number > kLimitMs) return std::nullopt;
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    text.remove_prefix(digits);
    std::int64_t unitMs = 0;
    // "ms" must be tried before "m", or "90ms" would be read as 90 minutes followed by a stray
    // "s".
    if (text.substr(0, 2) == "ms") {
      unitMs = 1;
      text.remove_prefix(2);
    } else if (!text.empty() && (text[0] == 's' || text[0] == 'm' || text[0] == 'h')) {
      unitMs = text[0] == 's' ? 1000 : text[0] == 'm' ? 60 * 1000 : 3600 * 1000;
      text.remove_prefix(1);
    } else {
      return std::nullopt;
    }
    // Dividing the remaining room avoids an overflowing product. For "1h30m" the total goes to
    // 3600000, then 5400000.
    if (number > (kLimitMs - totalMs) / unitMs) return std::nullopt;
    totalMs += number * unitMs;
  }
  return std::chrono::milliseconds(totalMs);
}

}  // namespace brimhaven::cli
