#pragma once

#include <functional>

#include "cmd/common/options.h"

namespace brimhaven::manager {
class Manager;
}

namespace brimhaven::cli {

// What the handlers share: the flag variables and the way to get a manager. The manager that
// `buildManager` returns lives until the process ends; handlers never destroy it, so that a
// command ends with the manager's background tasks still running.
struct Runtime {
  Options options;
  std::function<manager::Manager&()> buildManager;
  // Set by a handler, before it builds the manager, that sends the reports right after its read
  // (manager::Config::PrefetchReportCredentials).
  bool reportsFollowRead = false;
};

}  // namespace brimhaven::cli
