/*
 * Prompts on the terminal for a device code and hands it back only when it is exactly six digits.
 * The process-wide lock is taken before the terminal is opened, so on every return the terminal
 * settings are put back and the descriptor closed before the next prompt can start. The typed line
 * is wiped whether or not a code comes out of it.
 */
#include "aws/auth/mfa_prompt.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/errno_text.h"
#include "core/format.h"
#include "core/secure_bytes.h"

namespace brimhaven::aws::auth {

namespace {

// The terminal is one per process: two credential chains asking at once would interleave.
std::mutex& TerminalMutex() {
  static auto* mutex = new std::mutex();  // never destroyed: may be used while the process exits
  return *mutex;
}

class Terminal {
 public:
  Terminal() : fd_(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
  ~Terminal() {
    if (fd_ < 0) return;
    // saved_ holds real settings only after EchoOff succeeded, so they are restored only then.
    if (echo_off_) ::tcsetattr(fd_, TCSAFLUSH, &saved_);
    ::close(fd_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  int fd() const { return fd_; }

  void EchoOff() {
    if (::tcgetattr(fd_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // With ECHO off, ECHONL still echoes the line break, so the cursor moves on after Enter.
    quiet.c_lflag |= ECHONL;
    // TCSAFLUSH discards input typed but not yet read, so this must run before the prompt is
    // written, not after.
    echo_off_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
  }

  bool Write(std::string_view text) {
    while (!text.empty()) {
      ssize_t n = ::write(fd_, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // One line without its line break; false on end of input or an error before any line break.
  bool ReadLine(std::string& line) {
    char c;
    for (;;) {
      ssize_t n = ::read(fd_, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      if (c == '\n') return true;
      // Characters past 64 are read but dropped, so the whole line is consumed while the buffer
      // stays bounded: 70 digits leave 64 and fail the six-digit check.
      if (line.size() < 64) line.push_back(c);
    }
  }

 private:
  int fd_;
  termios saved_{};
  bool echo_off_ = false;
};

bool IsSixDigits(std::string_view code) {
  if (code.size() != 6) return false;
  for (char c : code) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

Result<std::string> ReadMfaCodeFromTerminal(const std::string& serial) {
  std::lock_guard<std::mutex> lock(TerminalMutex());
  Terminal terminal;
  if (terminal.fd() < 0) {
    return Errorf(
        "MFA device %s needs a code, but there is no terminal to ask for it (open /dev/tty: %s)",
        serial, ErrnoText(errno));
  }
  terminal.EchoOff();
  if (!terminal.Write("Enter MFA code for " + serial + ": ")) {
    return Errorf("MFA device %s: cannot write the prompt to the terminal: %s", serial,
                  ErrnoText(errno));
  }
  std::string line;
  if (!terminal.ReadLine(line)) {
    Wipe(line);
    return Errorf("MFA device %s: no code was entered on the terminal", serial);
  }
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.pop_back();
  }
  // Only the ends are trimmed: " 123456 " gives "123456", but "123 456" keeps its inner space, has
  // seven characters and is refused.
  std::size_t start = line.find_first_not_of(" \t");
  std::string code = start == std::string::npos ? std::string() : line.substr(start);
  Wipe(line);
  if (!IsSixDigits(code)) {
    Wipe(code);
    return Errorf("MFA device %s: the code must be six digits", serial);
  }
  return code;
}

}  // namespace brimhaven::aws::auth
