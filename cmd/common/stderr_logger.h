#pragma once

#include <memory>

#include "logging/stream_logger.h"

namespace brimhaven::cli {

// The manager's logger of the long-running programs (brimhaven-admin, brimhaven-agent): warnings
// and errors (a failing update queue, a report that could not be sent) on standard error, "LEVEL
// message", each exactly one line even when the message carries an AWS error's own line break.
// Nothing below warning level.
class StderrLogger final : public logging::Logger {
 public:
  StderrLogger() : stream_(logging::Level::kWarning, stderr) {}
  void Log(logging::Level level, std::string_view text) override;

 private:
  logging::StreamLogger stream_;
};

}  // namespace brimhaven::cli
