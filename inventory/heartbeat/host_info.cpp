// Host name, FQDN and program name: the operating-system lookups of the heartbeat defaults.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "inventory/heartbeat/config.h"

extern char** environ;

namespace brimhaven::heartbeat {

namespace {

// A file descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

class FileActions {
 public:
  FileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

std::string Trim(const std::string& text) {
  const char* space = " \t\n\r\v\f";
  auto begin = text.find_first_not_of(space);
  if (begin == std::string::npos) return "";
  auto end = text.find_last_not_of(space);
  return text.substr(begin, end - begin + 1);
}

// Runs `argv` found through PATH, without a shell, stdin and stderr on /dev/null. The captured
// standard output, or nullopt when it cannot be started or does not exit with status 0.
std::optional<std::string> RunCapture(const char* const argv[]) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  Fd read_end(fds[0]), write_end(fds[1]);
  FileActions actions;
  if (!actions.ok() ||
      posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0) != 0 ||
      posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), 1) != 0 ||
      posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0) != 0) {
    return std::nullopt;
  }
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], actions.get(), nullptr, const_cast<char* const*>(argv),
                   environ) != 0) {
    return std::nullopt;
  }
  write_end.Reset();
  std::string out;
  char buffer[4096];
  while (true) {
    ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::string hostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "UnknownHost";
  return name;
}

std::string getFqdn() {
  const char* const argv[] = {"hostname", "-f", nullptr};
  auto out = RunCapture(argv);
  if (!out) return "Unknown FQDN";
  return Trim(*out);
}

std::string serviceName() {
  // argv[0] as the program was started (glibc keeps it for us).
  const char* name = program_invocation_name;
  if (name == nullptr || name[0] == '\0') return "UnknownService";
  return name;
}

}  // namespace brimhaven::heartbeat
