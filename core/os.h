#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/export.h"
#include "core/result.h"

// What the modules ask of the operating system that needs more than one call: reading a file
// whole and running a program with its output captured. One copy of each for every module.
namespace brimhaven::os {

// A program to run: argv[0] is looked up through PATH unless it holds a '/'. No shell is
// involved; stdout is captured, stdin and stderr are inherited or /dev/null.
struct BRIMHAVEN_EXPORT Program {
  std::vector<std::string> argv;
  bool quiet_stdin = false;   // stdin on /dev/null (else inherited: a helper may prompt)
  bool quiet_stderr = false;  // stderr on /dev/null (else inherited: a helper may explain)
  // Zero: no limit. Past a limit the program is killed.
  std::chrono::milliseconds timeout{0};
  std::size_t max_output = 0;
  // Polled while the program runs (about every 100 ms); true kills it.
  std::function<bool()> cancelled;
  // Runs the program in a process group of its own, so that killing it (timeout, cancellation,
  // too much output) kills everything it started too: a shell's children, a helper's helpers.
  // When standard input is inherited from a terminal whose foreground this process is, the
  // group gets the terminal for the run (so that a prompting helper can read it) and gives it
  // back afterwards.
  bool own_process_group = false;
};

// How a run ended. The captured output is kept only when the program exited with status 0; it
// is wiped otherwise (it may hold secrets).
struct ProgramOutcome {
  enum class End { kExited, kSignaled, kTimedOut, kTooMuchOutput, kCancelled };
  End end = End::kExited;
  int exit_status = 0;  // kExited
  int signal = 0;       // kSignaled
  std::string output;
};

// Runs `program` to its end. An error only when it could not be run or watched: "cannot create
// a pipe: <reason>", "cannot start <argv[0]>: <reason>", "poll failed: <reason>".
BRIMHAVEN_EXPORT Result<ProgramOutcome> RunProgram(const Program& program);

// The whole content of a file: "cannot read <path>: <reason>" when it cannot be opened.
BRIMHAVEN_EXPORT Result<std::string> ReadWholeFile(const std::filesystem::path& path);

}  // namespace brimhaven::os
