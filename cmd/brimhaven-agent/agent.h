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

// The agent's command line and its run: -r/-p/-e as the other programs read them, then --listen
// and --token-file. The run checks the token file and the address, binds, builds the manager
// with `buildManager`, listens for updates, serves until SIGTERM, SIGINT or SIGHUP, then stops
// in order (no new connection, the requests in flight answered, the queue deleted, CleanUp).
// Every failure is one line; the process then ends with status 1.
cli::Command AgentCommand(Options& options, ManagerFactory buildManager);

}  // namespace brimhaven::agent
