// brimhaven-admin: the operators' program over the secret-manager library (tables, health
// checks, listings, deletion). main only wires the application: the command table, the manager
// factory and the process exit.
#include <memory>

#include "bininfo/main_component.h"
#include "bininfo/revision.h"
#include "cmd/brimhaven-admin/build_manager.h"
#include "cmd/brimhaven-admin/commands.h"
#include "cmd/common/app.h"
#include "cmd/common/global_flags.h"
#include "cmd/common/program.h"
#include "core/format.h"
#include "manager/manager.h"

// Publishes the build description before main runs.
const brimhaven::bininfo::MainComponent kMainComponent(BRIMHAVEN_MAIN_SOURCE);

int main(int argc, char** argv) {
  using namespace brimhaven;
  // As brimhaven: a closed standard stream stays closed, standard output is unbuffered.
  cli::StartProgram();

  admin::Runtime runtime;
  // Ended by runtime.endManager once the command's handler returned.
  std::shared_ptr<manager::Manager> built;
  runtime.buildManager = [&]() -> manager::Manager& {
    if (!built) built = admin::BuildManager(runtime.options);
    return *built;
  };
  // CleanUp closes the manager's Closer, and destroying the manager then gives the metrics'
  // last flush its time to be sent before the process exits.
  runtime.endManager = [&] {
    if (!built) return;
    (void)built->CleanUp();
    built.reset();
  };

  cli::App app(
      "brimhaven-admin",
      "operator tool for Brimhaven: tables, health checks, listings, consistency checks and "
      "deletion",
      Sprintf("%s", bininfo::Revision()));
  app.SetCommands(admin::GetAdminCommands(runtime));
  app.SetLeadingFlags(cli::GetAccountFlags(runtime.options.cli));

  cli::RunProgramAndExit(app, argc, argv);
}
