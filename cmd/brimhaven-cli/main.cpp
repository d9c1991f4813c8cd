// brimhaven: the command-line client of the secrets store. main only wires the application:
// the command table, the manager factory and the process exit.
#include <memory>
#include <vector>

#include "bininfo/main_component.h"
#include "bininfo/revision.h"
#include "cmd/brimhaven-cli/commands.h"
#include "cmd/brimhaven-cli/detached_request.h"
#include "cmd/common/app.h"
#include "cmd/common/build_manager.h"
#include "cmd/common/global_flags.h"
#include "cmd/common/process_exit.h"
#include "cmd/common/program.h"
#include "core/format.h"
#include "manager/manager.h"

// Publishes the build description before main runs.
const brimhaven::bininfo::MainComponent kMainComponent(BRIMHAVEN_MAIN_SOURCE);

int main(int argc, char** argv) {
  using namespace brimhaven;
  // The process exec started to send its last report (detached_request.h) is not the tool.
  if (auto status = cli::RunDetachedSenderStage(argc, argv)) cli::ExitProcess(*status);
  // Before anything can open a descriptor: a closed standard stream must stay closed, not
  // become whatever a library opens next.
  cli::StartProgram();

  cli::Runtime runtime;
  // Ended by runtime.endManager once the command's handler returned.
  std::shared_ptr<manager::Manager> built;
  // Managers built on a document that turned out to be out of date: kept to the end of the
  // process without CleanUp, whose last report would go where that document says.
  std::vector<std::shared_ptr<manager::Manager>> retired;
  resource::LoadedConfig document;
  bool cleanedUp = false;
  runtime.buildManager = [&]() -> manager::Manager& {
    if (!built) {
      built = cli::BuildManager(runtime.options,
                                {runtime.reportsFollowRead, runtime.readsOnly,
                                 runtime.handsOffReport, runtime.parallelReads},
                                &document);
    }
    return *built;
  };
  runtime.retryWithFreshDocument = [&](const Error& error) {
    if (!built || !cli::ForgetStaleDocument(runtime.options, document, error)) return false;
    retired.push_back(std::move(built));
    document = {};
    return true;
  };
  runtime.cleanUp = [&]() -> Error {
    if (!built || cleanedUp) return Error();
    cleanedUp = true;
    return built->CleanUp();
  };
  // CleanUp closes the manager's Closer, and destroying the manager then gives the metrics'
  // last flush its time (one request, within the flusher's last-flush limit) to be sent.
  runtime.endManager = [&] {
    (void)runtime.cleanUp();
    built.reset();
  };
  // The report goes through a process that outlives this one, given the heartbeat's own time
  // limit; like the heartbeat's, a report that cannot be sent is dropped without a word.
  runtime.endManagerBeforeExec = [&] {
    if (built && !cleanedUp) {
      cleanedUp = true;
      auto report = built->CleanUpHandingOffReport();
      if (report.ok() && report->has_value()) {
        cli::SendDetachedOrHere(**report, cli::kLastReportLimit);
      }
    }
    built.reset();
  };

  cli::App app("brimhaven", "command-line tool for interacting with Brimhaven secrets",
               Sprintf("%s", bininfo::Revision()));
  app.SetCommands(cli::GetCliSubCommands(runtime));
  app.SetLeadingFlags(cli::GetAccountFlags(runtime.options));

  cli::RunProgramAndExit(app, argc, argv);
}
