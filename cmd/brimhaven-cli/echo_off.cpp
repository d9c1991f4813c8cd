#include "cmd/brimhaven-cli/echo_off.h"

#include <signal.h>
#include <unistd.h>

#include <array>

namespace brimhaven::cli {

namespace {

constexpr std::array<int, 4> kEndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// A signal handler can reach only static storage: the terminal settings to put back and the
// handlers that were installed before. Written before the handlers are installed and read only
// by them and by the destructor, with the handlers removed first.
struct SavedTerminal {
  int fd = -1;
  struct termios settings {};
  std::array<struct sigaction, kEndingSignals.size()> previous{};
};
SavedTerminal saved;  // NOLINT: the one state a signal handler can use

void RestoreAndRaise(int signal) {
  ::tcsetattr(saved.fd, TCSANOW, &saved.settings);
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
    if (kEndingSignals[i] == signal) ::sigaction(signal, &saved.previous[i], nullptr);
  }
  ::raise(signal);
}

}  // namespace

EchoOff::EchoOff(int fd) : fd_(fd) {
  struct termios settings {};
  if (::isatty(fd) != 1 || ::tcgetattr(fd, &settings) != 0) return;
  saved.fd = fd;
  saved.settings = settings;
  struct sigaction action {};
  action.sa_handler = RestoreAndRaise;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
    ::sigaction(kEndingSignals[i], &action, &saved.previous[i]);
  }
  struct termios quiet = settings;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
  active_ = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
  if (!active_) {
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
      ::sigaction(kEndingSignals[i], &saved.previous[i], nullptr);
    }
  }
}

EchoOff::~EchoOff() {
  if (!active_) return;
  ::tcsetattr(fd_, TCSANOW, &saved.settings);
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
    ::sigaction(kEndingSignals[i], &saved.previous[i], nullptr);
  }
}

}  // namespace brimhaven::cli
