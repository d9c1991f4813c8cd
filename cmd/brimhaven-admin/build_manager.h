#pragma once

#include <memory>

#include "cmd/brimhaven-admin/options.h"
#include "manager/config.h"

namespace brimhaven::manager {
class Manager;
}

namespace brimhaven::admin {

// The service name this program acts under (written into the items it changes, reported to the
// inventory).
inline constexpr const char* kServiceName = "brimhaven-admin";

// The manager's configuration: built from the global flags exactly as the brimhaven tool builds
// its own, under this program's service name, with this program's own settings on top.
manager::Config ManagerConfig(const Options& options);

// One configured manager. Reports no error: an environment whose configuration cannot be
// loaded ends the process inside manager construction.
std::shared_ptr<manager::Manager> BuildManager(const Options& options);

}  // namespace brimhaven::admin
