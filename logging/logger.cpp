/*
 * Joins lists of values into the text of a log line and hands out one shared logger that does
 * nothing.
 */
#include "logging/logger.h"

#include "logging/noop_logger.h"

namespace brimhaven::logging {

std::string JoinPrint(Values values) {
  std::string out;
  bool previous_was_text = true;
  bool first = true;
  for (const auto& value : values) {
    bool is_text = value.type() == FormatArg::Type::kString;
    // Both neighbours must be non-texts to get a space: 1, 2, "a", 3 gives "1 2a3".
    if (!first && !is_text && !previous_was_text) out.push_back(' ');
    value.AppendTo(out, 'v', 0);
    previous_was_text = is_text;
    first = false;
  }
  return out;
}

std::string JoinPrintln(Values values) {
  std::string out;
  bool first = true;
  for (const auto& value : values) {
    if (!first) out.push_back(' ');
    value.AppendTo(out, 'v', 0);
    first = false;
  }
  return out;
}

LoggerPtr Noop() {
  // Built on the first call; C++ makes this initialization thread-safe.
  static const auto noop = std::make_shared<NoopLogger>();
  return noop;
}

}  // namespace brimhaven::logging
