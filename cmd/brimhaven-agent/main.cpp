// brimhaven-agent: serves secrets to local programs over HTTP from the library's listening
// cache. main only wires the application: the flags, the manager factory and the process exit.
#include <memory>

#include "bininfo/main_component.h"
#include "bininfo/revision.h"
#include "cmd/brimhaven-agent/agent.h"
#include "cmd/common/app.h"
#include "cmd/common/build_manager.h"
#include "cmd/common/program.h"
#include "cmd/common/stderr_logger.h"
#include "core/format.h"
#include "manager/manager.h"

// Publishes the build description before main runs.
const brimhaven::bininfo::MainComponent kMainComponent(BRIMHAVEN_MAIN_SOURCE);

int main(int argc, char** argv) {
  using namespace brimhaven;
  cli::StartProgram();

  agent::Options options;
  auto buildManager = [](const agent::Options& given) {
    manager::Config config = cli::BuildManagerConfig(given.cli, "brimhaven-agent", false);
    // Listening failures and lost reports as one line each on standard error.
    config.Logger = std::make_shared<cli::StderrLogger>();
    return manager::Manager::New(std::move(config));
  };

  cli::App app("brimhaven-agent",
               "local HTTP service that serves Brimhaven secrets from a cache kept fresh by update "
               "broadcasts",
               Sprintf("%s", bininfo::Revision()));
  app.SetMainCommand(agent::AgentCommand(options, buildManager));

  cli::RunProgramAndExit(app, argc, argv);
}
