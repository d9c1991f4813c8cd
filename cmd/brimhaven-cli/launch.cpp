/*
 * Resolves a command to an executable path and starts it, either in place of this process or as a
 * child. Prepare gathers the path, arguments, environment and descriptor ranges to close;
 * ExecInPlace and Spawn then build the pointer arrays from those strings and call execve. They
 * treat descriptors differently: ExecInPlace only marks them close-on-exec, while Spawn's child
 * closes them outright, apart from the pipe that carries an execve error back to the parent.
 */
#include "cmd/brimhaven-cli/launch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/errno_text.h"
#include "core/format.h"
#include "core/secure_bytes.h"

namespace brimhaven::cli {

namespace {

// Every signal back to its default disposition, for the command.
void DefaultSignals() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  // An ignored signal stays ignored across execve, so each is reset explicitly; SIGKILL and
  // SIGSTOP cannot be changed.
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  }
}

bool IsExecutableFile(const std::string& path, int* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    *error = errno;
    return false;
  }
  // A directory with search permission would pass the X_OK test below, so it is ruled out first.
  if (S_ISDIR(st.st_mode)) {
    *error = EACCES;
    return false;
  }
  if (::access(path.c_str(), X_OK) != 0) {
    *error = errno;
    return false;
  }
  return true;
}

}  // namespace

InheritedDescriptors InheritedDescriptors::Now() {
  InheritedDescriptors inherited;
  DIR* dir = ::opendir("/proc/self/fd");
  // With no listing the set stays empty, and NotInherited then covers every descriptor from 3 up.
  if (dir == nullptr) return inherited;
  const int own = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Skips "." and "..", the standard streams, and the descriptor opened for this very listing.
    if (end == entry->d_name || *end != '\0' || fd < 3 || fd == own) continue;
    inherited.fds_.push_back(static_cast<int>(fd));
  }
  ::closedir(dir);
  // NotInherited walks the list once in ascending order, which readdir does not promise.
  std::sort(inherited.fds_.begin(), inherited.fds_.end());
  return inherited;
}

// Returns the gaps between the inherited descriptors. For 5 and 7 the result is [3,4], [6,6] and
// [8,~0U]; with none inherited it is the single range [3,~0U].
std::vector<std::pair<unsigned, unsigned>> InheritedDescriptors::NotInherited() const {
  std::vector<std::pair<unsigned, unsigned>> ranges;
  unsigned next = 3;
  for (int fd : fds_) {
    const auto u = static_cast<unsigned>(fd);
    if (u > next) ranges.emplace_back(next, u - 1);
    next = u + 1;
  }
  ranges.emplace_back(next, ~0U);
  return ranges;
}

Result<Launch> Launch::Prepare(std::vector<std::string> argv, std::vector<std::string> environment,
                               const InheritedDescriptors& inherited, int* status) {
  Launch launch;
  launch.argv_ = std::move(argv);
  launch.environment_ = std::move(environment);
  launch.close_ = inherited.NotInherited();
  // argv must hold at least one element, since front() on an empty vector is undefined.
  const std::string& name = launch.argv_.front();
  int error = ENOENT;
  if (name.find('/') != std::string::npos) {
    if (IsExecutableFile(name, &error)) launch.path_ = name;
  } else if (!name.empty()) {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    int found = ENOENT;
    // The <= lets a trailing colon count as an empty entry, meaning the current directory: "/bin:"
    // tries /bin and then ".".
    for (std::size_t start = 0; start <= dirs.size();) {
      std::size_t end = dirs.find(':', start);
      if (end == std::string_view::npos) end = dirs.size();
      const std::string_view dir = dirs.substr(start, end - start);
      const std::string candidate =
          (std::filesystem::path(dir.empty() ? std::string_view(".") : dir) / name).string();
      int e = 0;
      if (IsExecutableFile(candidate, &e)) {
        launch.path_ = candidate;
        break;
      }
      // A file found but not runnable is what to report, as a shell does.
      if (e != ENOENT && e != ENOTDIR) found = e;
      start = end + 1;
    }
    error = found;
  }
  if (launch.path_.empty()) {
    *status = error == ENOENT ? 127 : 126;
    return error == ENOENT ? Errorf("%s: command not found", name)
                           : Errorf("%s: %s", name, ErrnoText(error));
  }
  return launch;
}

Launch::~Launch() {
  for (std::string& entry : environment_) Wipe(entry);
}

// execve needs null-terminated arrays of C strings. Rebuilding them on each start lets one Launch
// be spawned repeatedly, and doing it before fork keeps allocation out of the child.
void Launch::Pointers() {
  argvPointers_.clear();
  for (std::string& arg : argv_) argvPointers_.push_back(arg.data());
  argvPointers_.push_back(nullptr);
  environmentPointers_.clear();
  for (std::string& entry : environment_) environmentPointers_.push_back(entry.data());
  environmentPointers_.push_back(nullptr);
}

Error Launch::ExecInPlace() {
  Pointers();
  DefaultSignals();
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  // Marking instead of closing keeps these descriptors usable here if execve fails.
  for (const auto& [first, last] : close_) ::close_range(first, last, CLOSE_RANGE_CLOEXEC);
  ::execve(path_.c_str(), argvPointers_.data(), environmentPointers_.data());
  return Errorf("%s: %s", name(), ErrnoText(errno));
}

Result<pid_t> Launch::Spawn(const sigset_t& signalMask) {
  Pointers();
  // The child reports a failed execve through this pipe; a successful one closes it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return Errorf("pipe: %s", ErrnoText(errno));
  const pid_t pid = ::fork();
  if (pid < 0) {
    // Saved first because the close calls may change errno.
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return Errorf("fork: %s", ErrnoText(error));
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here to execve.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    // Dispositions are reset before the mask is applied, so a signal let through by the new mask
    // cannot run a handler copied from the parent.
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
    }
    ::pthread_sigmask(SIG_SETMASK, &signalMask, nullptr);
    for (const auto& [first, last] : close_) {
      // The range is split around the pipe's write end: [3,~0U] with the pipe at 6 becomes [3,5]
      // and [7,~0U].
      if (first <= static_cast<unsigned>(report[1]) && static_cast<unsigned>(report[1]) <= last) {
        // The report pipe stays until execve closes it.
        if (first < static_cast<unsigned>(report[1])) {
          ::close_range(first, static_cast<unsigned>(report[1]) - 1, 0);
        }
        if (static_cast<unsigned>(report[1]) < last) {
          ::close_range(static_cast<unsigned>(report[1]) + 1, last, 0);
        }
      } else {
        ::close_range(first, last, 0);
      }
    }
    ::execve(path_.c_str(), argvPointers_.data(), environmentPointers_.data());
    // Reached only when execve failed. The child sends errno and leaves through _exit, which skips
    // exit handlers and buffered output inherited from the parent.
    const int error = errno;
    (void)!::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(report[1]);
  int error = 0;
  ssize_t n;
  do {
    // Blocks until the child execs or fails. The parent's own write end is closed by now;
    // otherwise end of file would never arrive.
    n = ::read(report[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  // A full int means execve failed, so the child is reaped here and no zombie remains; end of file
  // means the command is running.
  if (n == static_cast<ssize_t>(sizeof error)) {
    int ignored = 0;
    ::waitpid(pid, &ignored, 0);
    return Errorf("%s: %s", name(), ErrnoText(error));
  }
  return pid;
}

}  // namespace brimhaven::cli
