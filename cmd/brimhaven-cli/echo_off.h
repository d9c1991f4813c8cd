#pragma once

#include <termios.h>

namespace brimhaven::cli {

// Turns the terminal's echo off while a secret is typed, and back on when it goes out of scope
// or when a signal that ends the process (SIGINT, SIGTERM, SIGHUP, SIGQUIT) arrives first: the
// signal's own handling then runs as it would have. Does nothing when `fd` is not a terminal.
// At most one may exist at a time (the signal handlers share one saved state).
class EchoOff {
 public:
  explicit EchoOff(int fd);
  ~EchoOff();
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

  // Whether echo was turned off (and will be turned back on).
  bool active() const { return active_; }

 private:
  int fd_;
  bool active_ = false;
};

}  // namespace brimhaven::cli
