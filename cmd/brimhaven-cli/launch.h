#pragma once

#include <sys/types.h>

#include <signal.h>

#include <string>
#include <vector>

#include "core/error.h"
#include "core/result.h"

namespace brimhaven::cli {

// The descriptors this process was started with (besides 0, 1 and 2): what a command it starts
// inherits, as it would have from the caller. Every descriptor opened later (AWS connections,
// the manager's files) is closed for the command. Take it first in the handler, before anything
// opens a descriptor.
class InheritedDescriptors {
 public:
  static InheritedDescriptors Now();
  // Ranges [first, last] of descriptors from 3 up that were not inherited.
  std::vector<std::pair<unsigned, unsigned>> NotInherited() const;

 private:
  std::vector<int> fds_;  // sorted, all >= 3
};

// A command ready to start: its resolved path, arguments and whole environment.
class Launch {
 public:
  // Finds `argv[0]` as a shell would (a name without "/" on PATH). The error is the line to
  // print, and *status the status a shell gives it: 127 when not found, 126 when it cannot be
  // run.
  static Result<Launch> Prepare(std::vector<std::string> argv, std::vector<std::string> environment,
                                const InheritedDescriptors& inherited, int* status);
  ~Launch();  // wipes the environment, which holds secrets
  Launch(Launch&&) noexcept = default;
  Launch& operator=(Launch&&) noexcept = default;
  Launch(const Launch&) = delete;
  Launch& operator=(const Launch&) = delete;

  // Replaces this process with the command: signals back to their defaults (SIGPIPE too) and
  // unblocked, descriptors not inherited closed on exec. Returns only on failure (the line to
  // print).
  Error ExecInPlace();
  // Starts the command as a child with `signalMask` (the mask the process had before it blocked
  // its own) and default signal dispositions; descriptors not inherited are closed in the child.
  // Returns its pid, or why it could not start (the child never runs then).
  Result<pid_t> Spawn(const sigset_t& signalMask);

  const std::string& name() const { return argv_.front(); }

 private:
  Launch() = default;
  void Pointers();

  std::string path_;
  std::vector<std::string> argv_;
  std::vector<std::string> environment_;
  std::vector<char*> argvPointers_;
  std::vector<char*> environmentPointers_;
  std::vector<std::pair<unsigned, unsigned>> close_;
};

}  // namespace brimhaven::cli
