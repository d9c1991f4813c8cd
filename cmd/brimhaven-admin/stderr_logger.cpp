/*
 * Flattens each text with OneLine before the stream logs it at the same level.
 */
#include "cmd/brimhaven-admin/stderr_logger.h"

#include "cmd/brimhaven-admin/output.h"

namespace brimhaven::admin {

void StderrLogger::Log(logging::Level level, std::string_view text) {
  stream_.Log(level, OneLine(text));
}

}  // namespace brimhaven::admin
