// brimhaven: the command-line client of the secrets store. main only wires the application:
// the command table, the manager factory and the process exit.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bininfo/main_component.h"
#include "bininfo/revision.h"
#include "cmd/brimhaven-cli/app.h"
#include "cmd/brimhaven-cli/build_manager.h"
#include "cmd/brimhaven-cli/commands.h"
#include "cmd/brimhaven-cli/process_exit.h"
#include "cmd/brimhaven-cli/standard_descriptors.h"
#include "core/format.h"
#include "manager/manager.h"

// Publishes the build description before main runs.
const brimhaven::bininfo::MainComponent kMainComponent(BRIMHAVEN_MAIN_SOURCE);

int main(int argc, char** argv) {
  using namespace brimhaven;
  // Before anything can open a descriptor: a closed standard stream must stay closed, not
  // become whatever a library opens next.
  if (Error err = cli::ReserveStandardDescriptors(); !err.ok()) {
    std::fprintf(stderr, "%s\n", err.message().c_str());
    cli::ExitProcess(1);
  }
  // Unbuffered: a plaintext written to standard output leaves no copy in a stream buffer.
  std::setvbuf(stdout, nullptr, _IONBF, 0);

  cli::Runtime runtime;
  // Never destroyed: the process ends through ExitProcess with the manager still alive.
  std::shared_ptr<manager::Manager> built;
  runtime.buildManager = [&]() -> manager::Manager& {
    if (!built) built = cli::BuildManager(runtime.options);
    return *built;
  };

  cli::App app("brimhaven", "command-line tool for interacting with Brimhaven secrets",
               Sprintf("%s", bininfo::Revision()));
  app.SetCommands(cli::GetCliSubCommands(runtime));

  int status = 0;
  Error err = app.Run(std::vector<std::string>(argv, argv + argc), cli::Streams{}, &status);
  if (!err.ok()) {
    std::fprintf(stderr, "Error starting app: %s\n", err.message().c_str());
    status = 1;
  }
  cli::ExitProcess(status);
}
