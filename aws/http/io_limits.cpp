/*
 * Fixes relative limits as points on the steady clock and picks the nearest, so waits made one
 * after another draw on the same budget instead of each starting afresh.
 */
#include "aws/http/io_limits.h"

#include "core/format.h"

namespace brimhaven::aws::http {

void IoLimits::AddLimit(std::chrono::milliseconds limit, const char* what) {
  deadlines.push_back(
      Deadline{Clock::now() + limit, Sprintf("%s after %d milliseconds", what, limit.count())});
}

const IoLimits::Deadline* IoLimits::Earliest() const {
  const Deadline* earliest = nullptr;
  for (const Deadline& deadline : deadlines) {
    // The comparison is strict, so of two equal deadlines the one added first supplies the words.
    if (!earliest || deadline.at < earliest->at) earliest = &deadline;
  }
  return earliest;
}

Error IoLimits::Canceled() const {
  if (context && context->Done().IsGiven()) return context->Err();
  return Error();
}

}  // namespace brimhaven::aws::http
