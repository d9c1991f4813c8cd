#pragma once

#include <memory>
#include <string>

#include "cmd/brimhaven-cli/options.h"
#include "manager/config.h"

namespace brimhaven::manager {
class Manager;
}

namespace brimhaven::cli {

// One configured manager from the flag values: profile credentials (or the default chain), the
// role to act as, the acting user (the identity of the base credentials, never the role's), the
// service name "brimhaven-cli" and the environment. Everything else comes from the environment's
// defaults. Reports no error: an environment whose configuration cannot be loaded ends the
// process (with construction's message). Connections to the services' hosts are opened ahead, and
// the identity lookup runs beside the reading of the environment's document.
std::shared_ptr<manager::Manager> BuildManager(const Options& options);

// The configuration BuildManager hands to the manager, for `serviceName`. Programs over the same
// library build theirs here, so that every program reads the flags the same way.
manager::Config BuildManagerConfig(const Options& options, std::string serviceName);

}  // namespace brimhaven::cli
