/*
 * Blocks the stop signals so that they stay pending until Wait collects one; threads created
 * afterwards inherit the mask, so construct this before starting them.
 */
#include "cmd/common/stop_signals.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

namespace brimhaven::cli {

StopSignals::StopSignals(std::initializer_list<int> extra) {
  ::signal(SIGPIPE, SIG_IGN);
  sigemptyset(&set_);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set_, sig);
  for (int sig : extra) sigaddset(&set_, sig);
  pthread_sigmask(SIG_BLOCK, &set_, &previous_);
}

int StopSignals::Wait(std::chrono::milliseconds timeout, siginfo_t* info) const {
  // 1500 ms splits into 1 s and 500000000 ns.
  timespec ts{static_cast<time_t>(timeout.count() / 1000),
              static_cast<long>((timeout.count() % 1000) * 1000000)};
  siginfo_t ignored;
  const int sig = sigtimedwait(&set_, info != nullptr ? info : &ignored, &ts);
  // Zero covers a timeout as well as an interrupted wait.
  return sig > 0 ? sig : 0;
}

}  // namespace brimhaven::cli
