#pragma once

#include <signal.h>

#include <chrono>
#include <initializer_list>

namespace brimhaven::cli {

// SIGINT, SIGTERM and SIGHUP (a closed terminal, a dropped ssh session), and any `extra` signals,
// held pending from construction so that the threads started afterwards (the manager's) never
// take them; the main thread waits for them with Wait. They stay blocked until the process ends:
// a second signal during a stop must not end it with a signal's status. SIGPIPE is ignored: a
// peer or reader that goes away makes a write fail, which is handled where it happens.
//
// Construct it in the main thread before any other thread starts. A program that starts another
// program must give it the default disposition and mask (ChildSignalMask, SIGPIPE reset).
class StopSignals {
 public:
  explicit StopSignals(std::initializer_list<int> extra = {});
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The signal that arrived within `timeout` (its sender in *info when given), or 0.
  int Wait(std::chrono::milliseconds timeout, siginfo_t* info = nullptr) const;
  // True when one arrived within `timeout`.
  bool WaitFor(std::chrono::milliseconds timeout) const { return Wait(timeout) != 0; }

  // The signal mask the process had before construction, for a program started from it.
  const sigset_t& ChildSignalMask() const { return previous_; }

 private:
  sigset_t set_;
  sigset_t previous_;
};

}  // namespace brimhaven::cli
