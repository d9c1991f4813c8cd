/*
 * Forwards each message to the stream logger after OneLine has flattened it.
 */
#include "cmd/common/stderr_logger.h"

#include "cmd/common/one_line.h"

namespace brimhaven::cli {

void StderrLogger::Log(logging::Level level, std::string_view text) {
  stream_.Log(level, OneLine(text));
}

}  // namespace brimhaven::cli
