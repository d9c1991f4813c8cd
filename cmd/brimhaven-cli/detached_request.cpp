#include "cmd/brimhaven-cli/detached_request.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "aws/http/http_transport.h"
#include "cmd/common/no_core_dumps.h"
#include "core/errno_text.h"
#include "core/format.h"
#include "core/secure_bytes.h"

extern char** environ;

namespace brimhaven::cli {

namespace {

// argv[1] of both stages; argv[2] names the stage. Not a command: the parser never sees it.
constexpr std::string_view kStageArgument = "--detached-request-stage";
constexpr std::string_view kDetachStage = "detach";
constexpr std::string_view kSendStage = "send";
constexpr std::string_view kMagic = "brimhaven-detached-request/1";
constexpr const char* kSelf = "/proc/self/exe";
// Bounds on what the sender reads, so that a stalled or runaway writer cannot keep it.
constexpr std::size_t kLargestRequest = 64 << 20;
constexpr std::size_t kMostHeaders = 1000;
constexpr unsigned kReadSeconds = 10;
constexpr std::chrono::milliseconds kLongestLimit = std::chrono::minutes(10);
// What the sender has no use for: it signs nothing.
constexpr std::string_view kCredentialVariables[] = {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY",
                                                     "AWS_SESSION_TOKEN", "AWS_SECURITY_TOKEN",
                                                     "AWS_CONTAINER_AUTHORIZATION_TOKEN"};

void AppendField(std::string& out, std::string_view field) {
  out += std::to_string(field.size());
  out += ':';
  out.append(field);
}

// Reads the fields that EncodeDetachedRequest wrote, one after the other.
class FieldReader {
 public:
  explicit FieldReader(std::string_view text) : rest_(text) {}

  Result<std::string_view> Next() {
    const std::size_t colon = rest_.find(':');
    std::size_t size = 0;
    if (colon == std::string_view::npos || colon == 0 || colon > 20) return Malformed();
    auto [end, ec] = std::from_chars(rest_.data(), rest_.data() + colon, size);
    if (ec != std::errc() || end != rest_.data() + colon || size > rest_.size() - colon - 1) {
      return Malformed();
    }
    std::string_view field = rest_.substr(colon + 1, size);
    rest_.remove_prefix(colon + 1 + size);
    return field;
  }
  Result<std::int64_t> Number() {
    auto field = Next();
    if (!field.ok()) return field.error();
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(field->data(), field->data() + field->size(), value);
    if (ec != std::errc() || end != field->data() + field->size() || value < 0) return Malformed();
    return value;
  }
  bool AtEnd() const { return rest_.empty(); }

  static Error Malformed() { return Error::New("malformed detached request"); }

 private:
  std::string_view rest_;
};

// The stages' common settings: every signal at its default and none blocked, and `sessionOfItsOwn`.
class SpawnSettings {
 public:
  explicit SpawnSettings(bool sessionOfItsOwn) {
    posix_spawnattr_init(&attributes_);
    posix_spawn_file_actions_init(&actions_);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (sessionOfItsOwn) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attributes_, flags);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    posix_spawn_file_actions_addchdir_np(&actions_, "/");
  }
  ~SpawnSettings() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  // Standard input `input`, output and error on /dev/null, nothing else open.
  void Descriptors(int input) {
    posix_spawn_file_actions_adddup2(&actions_, input, 0);
    posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions_, 1, 2);
    OnlyStandardDescriptors();
  }
  void OnlyStandardDescriptors() { posix_spawn_file_actions_addclosefrom_np(&actions_, 3); }

  // This program in `stage`, with `environment`.
  Result<pid_t> Spawn(std::string_view stage, char* const* environment) {
    std::string program = "brimhaven";
    std::string argument(kStageArgument);
    std::string stageName(stage);
    char* argv[] = {program.data(), argument.data(), stageName.data(), nullptr};
    pid_t pid = -1;
    if (int error = ::posix_spawn(&pid, kSelf, &actions_, &attributes_, argv, environment);
        error != 0) {
      return Errorf("cannot start the sender: %s", ErrnoText(error));
    }
    return pid;
  }

 private:
  posix_spawnattr_t attributes_;
  posix_spawn_file_actions_t actions_;
};

// This process's environment without the credential variables.
std::vector<char*> EnvironmentWithoutCredentials() {
  std::vector<char*> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    bool credential = false;
    for (std::string_view variable : kCredentialVariables) credential |= name == variable;
    if (!credential) environment.push_back(*entry);
  }
  environment.push_back(nullptr);
  return environment;
}

Error SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errorf("cannot hand the request to the sender: %s", ErrnoText(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return Error();
}

Result<int> Reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Errorf("waitpid: %s", ErrnoText(errno));
  }
  return status;
}

// Sends `request` from this process within `limit`; true when it was answered with success.
bool SendHere(aws::http::Request request, std::chrono::milliseconds limit) {
  request.timeout = limit;
  auto response = aws::http::DefaultTransport()->RoundTrip(request);
  return response.ok() && response->status / 100 == 2;
}

// The intermediate: starts the sender, in a session of its own, and ends, so that the sender's
// parent is the system's reaper rather than the process that handed the request over.
int DetachStage() {
  SpawnSettings settings(/*sessionOfItsOwn=*/true);
  settings.OnlyStandardDescriptors();
  return settings.Spawn(kSendStage, environ).ok() ? 0 : 1;
}

// The sender: reads the request from standard input to its end, sends it within its limit, and
// ends. What comes of it is nobody's to see: reports are best effort.
int SendStage() {
  if (!MakeProcessNonDumpable().ok()) return 1;
  ::signal(SIGPIPE, SIG_IGN);
  ::alarm(kReadSeconds);
  std::string input;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (input.size() + static_cast<std::size_t>(n) > kLargestRequest) return 1;
    input.append(buffer, static_cast<std::size_t>(n));
  }
  auto detached = DecodeDetachedRequest(input);
  Wipe(input);
  if (!detached.ok()) return 1;
  // The request's own limit, and a backstop should anything on the way not keep it.
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(detached->limit).count();
  ::alarm(static_cast<unsigned>(seconds) + 1);
  return SendHere(std::move(detached->request), detached->limit) ? 0 : 1;
}

}  // namespace

std::string EncodeDetachedRequest(const DetachedRequest& detached) {
  const aws::http::Request& request = detached.request;
  std::string out;
  AppendField(out, kMagic);
  AppendField(out, std::to_string(detached.limit.count()));
  AppendField(out, request.method);
  AppendField(out, request.url.scheme);
  AppendField(out, request.url.host);
  AppendField(out, std::to_string(request.url.port));
  AppendField(out, request.url.path);
  AppendField(out, request.url.query);
  AppendField(out, std::to_string(request.headers.fields().size()));
  for (const auto& [name, value] : request.headers.fields()) {
    AppendField(out, name);
    AppendField(out, value);
  }
  AppendField(out, request.body);
  return out;
}

Result<DetachedRequest> DecodeDetachedRequest(std::string_view text) {
  FieldReader fields(text);
  auto magic = fields.Next();
  if (!magic.ok()) return magic.error();
  if (*magic != kMagic) return FieldReader::Malformed();
  DetachedRequest detached;
  aws::http::Request& request = detached.request;
  auto limit = fields.Number();
  if (!limit.ok()) return limit.error();
  if (*limit > kLongestLimit.count()) return FieldReader::Malformed();
  detached.limit = std::chrono::milliseconds(*limit);
  for (std::string* part : {&request.method, &request.url.scheme, &request.url.host}) {
    auto field = fields.Next();
    if (!field.ok()) return field.error();
    *part = std::string(*field);
  }
  auto port = fields.Number();
  if (!port.ok()) return port.error();
  if (*port > 65535) return FieldReader::Malformed();
  request.url.port = static_cast<int>(*port);
  for (std::string* part : {&request.url.path, &request.url.query}) {
    auto field = fields.Next();
    if (!field.ok()) return field.error();
    *part = std::string(*field);
  }
  auto count = fields.Number();
  if (!count.ok()) return count.error();
  if (static_cast<std::uint64_t>(*count) > kMostHeaders) return FieldReader::Malformed();
  for (std::int64_t i = 0; i < *count; ++i) {
    auto name = fields.Next();
    if (!name.ok()) return name.error();
    auto value = fields.Next();
    if (!value.ok()) return value.error();
    request.headers.Add(*name, *value);
  }
  auto body = fields.Next();
  if (!body.ok()) return body.error();
  request.body = std::string(*body);
  if (!fields.AtEnd()) return FieldReader::Malformed();
  if (request.url.scheme != "https" && request.url.scheme != "http") {
    return FieldReader::Malformed();
  }
  return detached;
}

void SendDetachedOrHere(const aws::http::Request& request, std::chrono::milliseconds limit) {
  if (SendDetached(request, limit).ok()) return;
  // No sender of its own (no /proc, no process to spare): the wait is this process's, as it was
  // before the hand-over.
  (void)SendHere(request, limit);
}

Error SendDetached(const aws::http::Request& request, std::chrono::milliseconds limit) {
  int channel[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) {
    return Errorf("socketpair: %s", ErrnoText(errno));
  }
  std::vector<char*> environment = EnvironmentWithoutCredentials();
  SpawnSettings settings(/*sessionOfItsOwn=*/false);
  settings.Descriptors(channel[1]);
  auto intermediate = settings.Spawn(kDetachStage, environment.data());
  ::close(channel[1]);
  if (!intermediate.ok()) {
    ::close(channel[0]);
    return intermediate.error();
  }
  std::string bytes = EncodeDetachedRequest({request, limit});
  Error sent = SendAll(channel[0], bytes);
  Wipe(bytes);
  ::close(channel[0]);
  // Reaped before this process becomes anything else: the program it becomes has no child.
  auto status = Reap(*intermediate);
  if (!sent.ok()) return sent;
  if (!status.ok()) return status.error();
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    return Error::New("cannot start the sender");
  }
  return Error();
}

std::optional<int> RunDetachedSenderStage(int argc, char** argv) {
  if (argc != 3 || argv[1] != kStageArgument) return std::nullopt;
  if (argv[2] == kDetachStage) return DetachStage();
  if (argv[2] == kSendStage) return SendStage();
  return 1;
}

}  // namespace brimhaven::cli
