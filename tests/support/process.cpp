/*
 * Starts programs with fork and exec and talks to them through pipes. RunProcess handles a whole
 * run in one call, while ChildProcess keeps the child running and hands out its stdout by line.
 * Pipes are created close-on-exec, and only the dup2 copies on descriptors 0 to 2 survive into the
 * program, so no stray write end delays end of output. In ChildProcess, a positive pid_ means the
 * child has not been reaped yet.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace brimhaven::testing {

namespace {

using Clock = std::chrono::steady_clock;

// The pointers refer into argv's strings, so argv must outlive the result. execvp needs the
// closing null pointer.
std::vector<char*> CArgs(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Exit code 3 gives 3, and death by SIGKILL (9) gives -9, so a negative result tells a signal from
// an exit. The result pointer may be null.
int DecodeStatus(int status, ProcessResult* result) {
  if (WIFEXITED(status)) {
    if (result) result->exit_code = WEXITSTATUS(status);
    return WEXITSTATUS(status);
  }
  if (WIFSIGNALED(status)) {
    if (result) result->signal = WTERMSIG(status);
    return -WTERMSIG(status);
  }
  return -1;
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) || ::pipe2(out_pipe, O_CLOEXEC) || ::pipe2(err_pipe, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  auto args = CArgs(argv);
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (options.close_stdin) {
      ::dup2(in_pipe[0], 0);
    } else {
      int devnull = ::open("/dev/null", O_RDONLY);
      ::dup2(devnull, 0);
    }
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    // Comes after the dup2 calls, which would otherwise open the descriptor again.
    if (options.closed_descriptor >= 0) ::close(options.closed_descriptor);
    for (const auto& [name, value] : options.env) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    ::execvp(args[0], args.data());
    std::fprintf(stderr, "exec %s: %s\n", args[0], std::strerror(errno));
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  ProcessResult result;
  std::size_t written = 0;
  int in_fd = in_pipe[1];
  // With nothing to send, closing the write end gives the child end of input at once. Otherwise
  // the pipe is non-blocking, so that a large input cannot stall this loop while the child waits
  // for its output to be read.
  if (options.stdin_data.empty()) {
    ::close(in_fd);
    in_fd = -1;
  } else {
    ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  // SIGPIPE is ignored from here on for the whole process: a child that exits without reading its
  // input then causes a failed write, not the death of the test program.
  auto deadline = Clock::now() + options.timeout;
  ::signal(SIGPIPE, SIG_IGN);
  // Runs until both outputs reach their end, which needs every holder of the write ends to close
  // them, including processes the child started.
  while (out_fd >= 0 || err_fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd fds[3];
    int n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    int ready = ::poll(fds, n, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    for (int i = 0; i < n; ++i) {
      // Any event counts, hangup included: the read that follows returns 0 and closes the
      // descriptor.
      if (!fds[i].revents) continue;
      if (fds[i].fd == in_fd) {
        ssize_t w = ::write(in_fd, options.stdin_data.data() + written,
                            options.stdin_data.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        if (w < 0 || written == options.stdin_data.size()) {
          ::close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[8192];
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      std::string& sink = fds[i].fd == out_fd ? result.out : result.err;
      if (r > 0) {
        sink.append(buf, static_cast<std::size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }
  if (in_fd >= 0) ::close(in_fd);
  if (out_fd >= 0) ::close(out_fd);
  if (err_fd >= 0) ::close(err_fd);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  DecodeStatus(status, &result);
  // Overrides the decoded status, so a timed-out run reports -1 even if the child had already
  // exited by itself.
  if (result.timed_out) result.exit_code = -1;
  return result;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  int out_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC)) throw std::runtime_error("pipe failed");
  auto args = CArgs(argv);
  // Parent and child both call setpgid, so the group exists before Terminate can signal it,
  // whichever process runs first.
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::setpgid(0, 0);  // its own group, so that Terminate reaches the whole tree
    ::dup2(out_pipe[1], 1);
    int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    ::execvp(args[0], args.data());
    std::fprintf(stderr, "exec %s: %s\n", args[0], std::strerror(errno));
    ::_exit(127);
  }
  ::setpgid(pid_, pid_);
  ::close(out_pipe[1]);
  stdout_fd_ = out_pipe[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) Terminate();
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
}

std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (true) {
    // Buffered text is searched before the clock is checked, so a complete line is returned even
    // with a timeout of 0. If one read brings "a\nb\n", this call returns "a" and the next returns
    // "b" without reading.
    auto newline = buffer_.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || stdout_fd_ < 0) return std::nullopt;
    pollfd fd{stdout_fd_, POLLIN, 0};
    int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buf[4096];
    ssize_t r = ::read(stdout_fd_, buf, sizeof buf);
    if (r <= 0) {
      ::close(stdout_fd_);
      stdout_fd_ = -1;
      // The last line may lack its line break; it is returned once, and later calls give nullopt.
      if (buffer_.empty()) return std::nullopt;
      std::string rest;
      rest.swap(buffer_);
      return rest;
    }
    buffer_.append(buf, static_cast<std::size_t>(r));
  }
}

bool ChildProcess::Signal(int sig) { return pid_ > 0 && ::kill(pid_, sig) == 0; }

int ChildProcess::Terminate(std::chrono::milliseconds grace) {
  // A child already reaped, by Wait for example, is not signalled again and yields 0. Below, the
  // negative pid addresses the whole process group.
  if (pid_ <= 0) return 0;
  ::kill(-pid_, SIGTERM);
  auto deadline = Clock::now() + grace;
  int status = 0;
  while (true) {
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (Clock::now() >= deadline) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // After reaping, the kernel may give the pid to another process, so it is forgotten here.
  pid_ = -1;
  return DecodeStatus(status, nullptr);
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  // Once the child is reaped this returns 0, not the status an earlier call reported.
  if (pid_ <= 0) return 0;
  auto deadline = Clock::now() + timeout;
  int status = 0;
  // The child is checked before the clock, so a timeout of 0 still makes one check.
  while (::waitpid(pid_, &status, WNOHANG) != pid_) {
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid_ = -1;
  return DecodeStatus(status, nullptr);
}

}  // namespace brimhaven::testing
