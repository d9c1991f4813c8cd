/*
 * Carries out the common start and end of a program's main. StartProgram reserves the standard
 * descriptors before its other steps and exits with status 1 on failure; RunProgramAndExit passes
 * the arguments, program name included, to the app and never returns.
 */
#include "cmd/common/program.h"

#include <cstdio>
#include <string>
#include <vector>

#include "cmd/common/no_core_dumps.h"
#include "cmd/common/process_exit.h"
#include "cmd/common/standard_descriptors.h"

namespace brimhaven::cli {

void StartProgram() {
  if (Error err = ReserveStandardDescriptors(); !err.ok()) {
    std::fprintf(stderr, "%s\n", err.message().c_str());
    ExitProcess(1);
  }
  if (Error err = MakeProcessNonDumpable(); !err.ok()) {
    std::fprintf(stderr, "%s\n", err.message().c_str());
    ExitProcess(1);
  }
  // setvbuf must come before any other operation on stdout.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
}

void RunProgramAndExit(App& app, int argc, char** argv) {
  int status = 0;
  Error err = app.Run(std::vector<std::string>(argv, argv + argc), Streams{}, &status);
  if (!err.ok()) {
    std::fprintf(stderr, "Error starting app: %s\n", err.message().c_str());
    // Run has set the typed command's failure status; a failure never ends with 0.
    if (status == 0) status = 1;
  }
  ExitProcess(status);
}

}  // namespace brimhaven::cli
