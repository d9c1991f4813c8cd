/*
 * Drives one bash process over a pair of pipes and cuts its continuous output into one result per
 * command. The constructor forks and wires up the shell; Run sends a command followed by a printf
 * of mark, exit status, mark and newline, then reads until that trailer arrives. Bytes read but
 * not yet handed out stay in pending_ between calls, so commands have to be run one at a time.
 */
#include "tests/integration/docs/shell_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace brimhaven::testing {

namespace {

// Ends every command's output; the status stands between two of them.
constexpr char kMark = '\x1e';

// A pipe may accept part of the text, hence the loop. A shell that has exited shows up as a failed
// write and an exception, because the constructor ignores SIGPIPE.
void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("cannot write to the shell");
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

ShellSession::ShellSession(const std::string& workdir,
                           const std::map<std::string, std::string>& env) {
  int in[2], out[2];
  // Close-on-exec keeps the original descriptors out of bash, while the dup2 copies survive.
  // Otherwise bash would hold the write end of its own input and never see it close.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    for (const auto& [name, value] : env) {
      if (value.empty()) {
        ::unsetenv(name.c_str());
      } else {
        ::setenv(name.c_str(), value.c_str(), 1);
      }
    }
    // _exit skips the exit handlers and stdio buffers inherited from the parent.
    if (::chdir(workdir.c_str()) != 0) ::_exit(126);
    ::execlp("bash", "bash", "--norc", "--noprofile", "-s", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  input_ = in[1];
  output_ = out[0];
  ::signal(SIGPIPE, SIG_IGN);
}

ShellSession::~ShellSession() {
  if (input_ >= 0) ::close(input_);
  if (output_ >= 0) ::close(output_);
  // Killing first keeps waitpid from blocking on a running command; waiting then reaps the child.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

ShellSession::Output ShellSession::Run(const std::string& command, std::chrono::seconds timeout) {
  // A group keeps assignments and `cd` in this shell; the here-documents a command carries stay
  // inside it. The previous command's status is restored first, so that `echo $?` shows it.
  WriteAll(input_, "(exit $__status)\n{\n" + command +
                       "\n} </dev/null\n__status=$?\nprintf '\\036%d\\036\\n' $__status\n");
  Output result;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::size_t first = pending_.find(kMark);
    std::size_t second = first == std::string::npos ? first : pending_.find(kMark, first + 1);
    // Waits for the newline after the second mark too, or it would lead the next command's output.
    // For "hi\n", mark, "3", mark, "\n" the marks are at 3 and 5: the text is "hi\n", the status
    // 3, and 7 bytes are erased.
    if (second != std::string::npos && second + 1 < pending_.size()) {
      result.text = pending_.substr(0, first);
      result.status = std::atoi(pending_.substr(first + 1, second - first - 1).c_str());
      pending_.erase(0, second + 2);
      return result;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      result.text = pending_;
      return result;
    }
    pollfd fd{output_, POLLIN, 0};
    int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // An expired poll goes back to the deadline check above, which returns the timeout.
    if (ready <= 0) continue;
    char buf[8192];
    ssize_t n = ::read(output_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The status stays -1 with timed_out false, which tells a vanished shell from a slow
      // command.
      result.text = pending_;
      return result;  // the shell is gone (an `exit` in the documentation)
    }
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace brimhaven::testing
