#pragma once

#include <functional>
#include <memory>

#include "cmd/brimhaven-agent/options.h"
#include "cmd/common/command.h"

namespace brimhaven::manager {
class Manager;
}

namespace brimhaven::agent {

// The manager the agent serves from, built once its own settings have been checked.
using ManagerFactory = std::function<std::shared_ptr<manager::Manager>(const Options&)>;

// The agent's command line: the global flags, then --listen and --token-file. `run` is the
// program's action.
cli::Command AgentCommand(Options& options, ManagerFactory buildManager);

}  // namespace brimhaven::agent
