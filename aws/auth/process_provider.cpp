#include "aws/auth/process_provider.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "aws/auth/provider_util.h"
#include "core/format.h"
#include "core/secure_bytes.h"

extern char** environ;

namespace brimhaven::aws::auth {

namespace {

constexpr std::size_t kMaxOutput = 64 * 1024;
constexpr const char* kSource = "credential_process";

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

// Waits for the child; kills it first when `kill_first`.
int Reap(pid_t pid, bool kill_first) {
  if (kill_first) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

ProcessProvider::ProcessProvider(std::string command, std::chrono::milliseconds timeout)
    : command_(std::move(command)), timeout_(timeout) {}

Result<Credentials> ProcessProvider::Retrieve(const closer::ContextPtr& context) {
  if (command_.empty()) return Errorf("%s is empty", kSource);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return Errorf("%s: cannot create a pipe: %s", kSource, std::strerror(errno));
  }
  Fd read_end(pipe_fds[0]);
  Fd write_end(pipe_fds[1]);

  // The child keeps our stdin and stderr (a helper may prompt or explain); stdout is read here.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
  const char* argv[] = {"/bin/sh", "-c", command_.c_str(), nullptr};
  pid_t pid = -1;
  int rc =
      ::posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  write_end.Reset();
  if (rc != 0) return Errorf("%s: cannot start /bin/sh: %s", kSource, std::strerror(rc));

  std::string output;
  auto deadline = std::chrono::steady_clock::now() + timeout_;
  char buffer[4096];
  for (;;) {
    if (context && context->Done().IsGiven()) {
      Reap(pid, true);
      Wipe(output);
      return context->Err();
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      Reap(pid, true);
      Wipe(output);
      return Errorf("%s did not finish within %v", kSource, timeout_);
    }
    pollfd pfd{read_end.get(), POLLIN, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 100)));
    if (ready < 0 && errno != EINTR) {
      Reap(pid, true);
      Wipe(output);
      return Errorf("%s: poll failed: %s", kSource, std::strerror(errno));
    }
    if (ready <= 0) continue;
    ssize_t n = ::read(read_end.get(), buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
    if (output.size() > kMaxOutput) {
      Reap(pid, true);
      Wipe(output);
      return Errorf("%s wrote more than %d bytes", kSource, static_cast<int>(kMaxOutput));
    }
  }
  int status = Reap(pid, false);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    Wipe(output);
    if (WIFSIGNALED(status)) return Errorf("%s was killed by signal %d", kSource, WTERMSIG(status));
    return Errorf("%s exited with status %d", kSource, WEXITSTATUS(status));
  }

  auto credentials = ParseCredentialProcessOutput(output);
  Wipe(output);
  return credentials;
}

Result<Credentials> ParseCredentialProcessOutput(std::string_view output) {
  nlohmann::json doc = nlohmann::json::parse(output, nullptr, /*allow_exceptions=*/false);
  if (doc.is_object()) {
    auto version = doc.find("Version");
    if (version == doc.end() || !version->is_number_integer() || version->get<int>() != 1) {
      return Errorf("%s: the output must have \"Version\": 1", kSource);
    }
  }
  auto credentials = internal::ParseCredentialsDocument(output, "SessionToken", kSource);
  if (!credentials.ok()) return credentials.error();
  credentials->provider_name = "ProcessProvider";
  return credentials;
}

}  // namespace brimhaven::aws::auth
