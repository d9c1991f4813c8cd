#pragma once

#include "logging/logger.h"

namespace brimhaven::logging {

// Does nothing for every operation; Fatal and Panic neither end the process nor throw.
// The default logger wherever none is given.
class NoopLogger final : public Logger {
 public:
  void Log(Level, std::string_view) override {}
};

// A shared NoopLogger for defaults.
LoggerPtr Noop();

}  // namespace brimhaven::logging
