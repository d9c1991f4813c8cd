#pragma once

#include "cmd/common/app.h"

namespace brimhaven::cli {

// The start-up and the end shared by every program (brimhaven, brimhaven-admin,
// brimhaven-agent); main wires its own command table between the two calls.

// First thing in main: occupies the standard descriptors the process was started without
// (ReserveStandardDescriptors), so that a closed stream stays closed, and makes standard output
// unbuffered, so that a plaintext written there leaves no copy in a stream buffer, and makes
// the process non-dumpable (MakeProcessNonDumpable). When either fails the reason goes to
// standard error and the process ends with status 1.
void StartProgram();

// Runs `app` over the command line and ends the process with the status the command set
// (ExitProcess). An app that cannot run prints "Error starting app: <reason>" and ends with the
// failure status of the command typed (1 for most commands, and when none was typed).
[[noreturn]] void RunProgramAndExit(App& app, int argc, char** argv);

}  // namespace brimhaven::cli
