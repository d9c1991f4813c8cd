/*
 * Runs a program with its standard output captured through a pipe, and reads whole files.
 * RunProgram gathers the redirections and the process group in two RAII wrappers, spawns the
 * child, then alternates between the caller's limits and short polls of the pipe until end of
 * file. Once started, the child is reaped on every path out. Output reaches the caller only after
 * exit status 0; the other endings wipe it first.
 */
#include "core/os.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/errno_text.h"
#include "core/format.h"
#include "core/secure_bytes.h"
#include "core/unique_fd.h"

extern char** environ;

namespace brimhaven::os {

namespace {

// Collects the child's descriptor redirections. After a failure the later steps do nothing, so
// RunProgram checks rc() once, just before spawning.
class FileActions {
 public:
  FileActions() : rc_(posix_spawn_file_actions_init(&actions_)) {}
  ~FileActions() {
    if (rc_ == 0) posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  // The first failure of setting up, 0 when every step succeeded.
  int rc() const { return rc_; }
  void Open(int fd, const char* path, int flags) {
    if (rc_ == 0) rc_ = posix_spawn_file_actions_addopen(&actions_, fd, path, flags, 0);
  }
  void Dup(int from, int to) {
    if (rc_ == 0) rc_ = posix_spawn_file_actions_adddup2(&actions_, from, to);
  }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  int rc_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() : rc_(posix_spawnattr_init(&attributes_)) {}
  ~SpawnAttributes() {
    if (rc_ == 0) posix_spawnattr_destroy(&attributes_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  int rc() const { return rc_; }
  // The child leads a new process group whose id is its pid.
  void NewProcessGroup() {
    // Group 0 stands for the child's own pid; without the flag below, the spawn would ignore it.
    if (rc_ == 0) rc_ = posix_spawnattr_setpgroup(&attributes_, 0);
    if (rc_ == 0) rc_ = posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETPGROUP);
  }
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
  int rc_;
};

// Hands the controlling terminal's foreground to a child's process group for the child's run,
// when this process holds it, and takes it back on destruction. Taking it back from the
// background raises SIGTTOU unless the calling thread blocks it.
class TerminalForeground {
 public:
  TerminalForeground() = default;
  ~TerminalForeground() {
    if (!handed_) return;
    sigset_t block, previous;
    sigemptyset(&block);
    sigaddset(&block, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &block, &previous);
    ::tcsetpgrp(STDIN_FILENO, own_);
    // Restores the saved mask rather than unblocking SIGTTOU, which the caller may have had
    // blocked already.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  TerminalForeground(const TerminalForeground&) = delete;
  TerminalForeground& operator=(const TerminalForeground&) = delete;

  // Does nothing unless standard input is a terminal whose foreground group is this process's own:
  // a background job must not take the terminal from another.
  void HandTo(pid_t group) {
    own_ = ::getpgrp();
    if (::isatty(STDIN_FILENO) != 1 || ::tcgetpgrp(STDIN_FILENO) != own_) return;
    handed_ = ::tcsetpgrp(STDIN_FILENO, group) == 0;
  }

 private:
  pid_t own_ = 0;
  bool handed_ = false;
};

// Waits for the child; kills it first when `kill_first`, with its whole process group when it
// leads one.
int Reap(pid_t pid, bool kill_first, bool group = false) {
  // A negative pid addresses the whole group: leader 1234 is killed as -1234.
  if (kill_first) ::kill(group ? -pid : pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Wipes the caller's string in place and returns an outcome whose output stays empty.
ProgramOutcome Ended(ProgramOutcome::End end, std::string& output) {
  Wipe(output);
  ProgramOutcome outcome;
  outcome.end = end;
  return outcome;
}

}  // namespace

Result<ProgramOutcome> RunProgram(const Program& program) {
  if (program.argv.empty()) return Error::New("no program to run");
  int pipe_fds[2];
  // Close-on-exec keeps both pipe ends from leaking into spawned programs; the copy that Dup makes
  // on standard output does not carry the flag.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return Errorf("cannot create a pipe: %s", ErrnoText(errno));
  }
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);

  FileActions actions;
  if (program.quiet_stdin) actions.Open(STDIN_FILENO, "/dev/null", O_RDONLY);
  actions.Dup(write_end.get(), STDOUT_FILENO);
  if (program.quiet_stderr) actions.Open(STDERR_FILENO, "/dev/null", O_WRONLY);
  std::vector<char*> argv;
  // The pointers borrow from program.argv, which outlives the spawn; the null after them ends the
  // list.
  for (const auto& arg : program.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const char* file = program.argv[0].c_str();
  SpawnAttributes attributes;
  const bool group = program.own_process_group;
  if (group) attributes.NewProcessGroup();
  pid_t pid = -1;
  int rc = actions.rc();
  if (rc == 0) rc = attributes.rc();
  if (rc == 0) {
    rc = ::posix_spawnp(&pid, file, actions.get(), attributes.get(), argv.data(), environ);
  }
  // While this process held a write end, read would never report end of file, even after the child
  // exited.
  write_end.Reset();
  if (rc != 0) return Errorf("cannot start %s: %s", program.argv[0], ErrnoText(rc));
  // Declared after the spawn, destroyed before the return: the terminal comes back once the
  // child has been reaped.
  TerminalForeground foreground;
  if (group && !program.quiet_stdin) foreground.HandTo(pid);
  const auto reap = [&](bool kill_first) { return Reap(pid, kill_first, group); };

  using End = ProgramOutcome::End;
  std::string output;
  const bool timed = program.timeout.count() > 0;
  const auto deadline = std::chrono::steady_clock::now() + program.timeout;
  char buffer[4096];
  for (;;) {
    if (program.cancelled && program.cancelled()) {
      reap(true);
      return Ended(End::kCancelled, output);
    }
    // Caps each wait so that cancellation is noticed: with 5000 ms left the poll waits 100 ms,
    // with 30 ms left it waits 30.
    std::int64_t wait_ms = 100;
    if (timed) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        reap(true);
        return Ended(End::kTimedOut, output);
      }
      wait_ms = std::min<std::int64_t>(left.count(), wait_ms);
    }
    pollfd pfd{read_end.get(), POLLIN, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(wait_ms));
    if (ready < 0 && errno != EINTR) {
      // Saved first, because kill and waitpid inside reap can overwrite errno.
      int error = errno;
      reap(true);
      Wipe(output);
      return Errorf("poll failed: %s", ErrnoText(error));
    }
    // A poll timeout or an interrupting signal goes back to the cancellation and deadline checks.
    if (ready <= 0) continue;
    ssize_t n = ::read(read_end.get(), buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
    // The limit itself is allowed: with max_output 10, ten bytes pass and an eleventh kills the
    // program.
    if (program.max_output > 0 && output.size() > program.max_output) {
      reap(true);
      return Ended(End::kTooMuchOutput, output);
    }
  }
  int status = reap(false);
  ProgramOutcome outcome;
  if (WIFSIGNALED(status)) {
    Wipe(output);
    outcome.end = End::kSignaled;
    outcome.signal = WTERMSIG(status);
    return outcome;
  }
  outcome.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (outcome.exit_status != 0) {
    Wipe(output);
  } else {
    outcome.output = std::move(output);
  }
  return outcome;
}

// Binary mode keeps the bytes unchanged. An empty file gives an empty string: inserting nothing
// sets failbit on `text`, not badbit on `in`.
Result<std::string> ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Errorf("cannot read %s: %s", path.string(), ErrnoText(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return Errorf("cannot read %s", path.string());
  return text.str();
}

}  // namespace brimhaven::os
