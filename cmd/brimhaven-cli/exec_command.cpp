// "exec": runs a command with secrets in its environment; with --restart, starts it again when
// one of them changes.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "cmd/brimhaven-cli/commands.h"
#include "cmd/brimhaven-cli/launch.h"
#include "cmd/common/listening_flags.h"
#include "cmd/common/one_line.h"
#include "cmd/common/stop_signals.h"
#include "cmd/common/stream_io.h"
#include "core/format.h"
#include "manager/manager.h"

extern char** environ;

namespace brimhaven::cli {

namespace {

// How long a child stopped for a restart has after SIGTERM before SIGKILL.
constexpr std::chrono::seconds kStopGrace{10};

struct Binding {
  std::string variable;
  std::string secret;
};

bool IsVariableName(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    if (!(c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
      return false;
    }
  }
  return true;
}

Result<std::vector<Binding>> ParseBindings(const std::vector<std::string>& given) {
  if (given.empty()) return Error::New("exec needs at least one --env VAR=NAME");
  std::vector<Binding> bindings;
  std::set<std::string> seen;
  for (const std::string& text : given) {
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos || eq + 1 == text.size()) {
      return Errorf("--env %q: expected VAR=NAME (the variable, then the secret's name)", text);
    }
    Binding binding{text.substr(0, eq), text.substr(eq + 1)};
    if (!IsVariableName(binding.variable)) {
      return Errorf(
          "--env %q: %q is not a variable name (letters, digits and _, not starting "
          "with a digit)",
          text, binding.variable);
    }
    if (!seen.insert(binding.variable).second) {
      return Errorf("--env: the variable %s is given twice", binding.variable);
    }
    bindings.push_back(std::move(binding));
  }
  return bindings;
}

// The values of every binding, in order; the first failure ends the reading.
Result<std::vector<SecureBytes>> ReadValues(manager::Manager& manager,
                                            const std::vector<Binding>& bindings) {
  std::vector<SecureBytes> values;
  for (const Binding& binding : bindings) {
    auto read = manager.Get(binding.secret);
    if (!read.ok()) return read.error();
    if (*read == nullptr) return Errorf("Secret '%s' not found.", binding.secret);
    const SecureBytes& plaintext = (*read)->Plaintext;
    if (std::find(plaintext.begin(), plaintext.end(), 0) != plaintext.end()) {
      return Errorf("Secret '%s' holds a NUL byte, which the environment variable %s cannot carry",
                    binding.secret, binding.variable);
    }
    values.push_back(plaintext);
  }
  return values;
}

// This process's environment with the bindings set (replacing variables of the same names).
std::vector<std::string> Environment(const std::vector<Binding>& bindings,
                                     const std::vector<SecureBytes>& values) {
  std::set<std::string> bound;
  for (const Binding& binding : bindings) bound.insert(binding.variable);
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    if (bound.count(std::string(text.substr(0, text.find('=')))) == 0) {
      environment.emplace_back(text);
    }
  }
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    std::string entry = bindings[i].variable + "=";
    entry.append(values[i].begin(), values[i].end());
    environment.push_back(std::move(entry));
  }
  return environment;
}

int StatusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return 1;
}

// A message of our own on standard error while the command runs.
void Say(const Context& context, const std::string& line) {
  (void)WriteAll(context.streams().err, "brimhaven exec: " + OneLine(line) + "\n",
                 "standard error");
}

// With --restart: the child, and starting it again when a secret changes.
class Supervisor {
 public:
  Supervisor(Context& context, manager::Manager& manager, std::vector<Binding> bindings,
             std::vector<std::string> command, const InheritedDescriptors& inherited,
             const StopSignals& signals)
      : context_(context),
        manager_(manager),
        bindings_(std::move(bindings)),
        command_(std::move(command)),
        inherited_(inherited),
        signals_(signals) {}

  // Listens, reads, starts the child and looks after it until it ends on its own (or after a
  // forwarded signal). The status is the child's.
  Error Run(int* status) {
    std::set<std::string> names;
    for (const Binding& binding : bindings_) names.insert(binding.secret);
    for (const std::string& name : names) {
      // The flag is shared: the listening thread may run a callback after the supervisor is gone.
      manager_.RegisterSecretUpdateCallback(name,
                                            [changed = changed_](const auto&) { *changed = true; });
    }
    // Listening first: an update that lands between the read and the start is not missed.
    if (Error err = manager_.ListenForUpdates(); !err.ok()) return err;
    auto values = ReadValues(manager_, bindings_);
    if (!values.ok()) return values.error();
    current_ = std::move(*values);
    if (Error err = Start(status); !err.ok()) return err;
    return Supervise(status);
  }

 private:
  Error Start(int* status) {
    auto launch = Launch::Prepare(command_, Environment(bindings_, current_), inherited_, status);
    if (!launch.ok()) return launch.error();
    auto pid = launch->Spawn(signals_.ChildSignalMask());
    if (!pid.ok()) {
      *status = 126;
      return pid.error();
    }
    child_ = *pid;
    return Error();
  }

  Error Supervise(int* status) {
    bool forwarded = false;   // a stop signal went to the child: it is not started again
    bool restarting = false;  // the child was told to stop for new values
    std::chrono::steady_clock::time_point killAt;
    for (;;) {
      siginfo_t info{};
      const int sig = signals_.Wait(std::chrono::milliseconds(100), &info);
      if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) {
        // A terminal sends its signals to the whole process group, the child included; only a
        // signal sent to this process alone is passed on.
        if (info.si_code != SI_KERNEL) ::kill(child_, sig);
        forwarded = true;
      }
      int waitStatus = 0;
      if (::waitpid(child_, &waitStatus, WNOHANG) == child_) {
        if (!restarting || forwarded) {
          *status = StatusOf(waitStatus);
          return Error();
        }
        restarting = false;
        current_ = std::move(next_);
        if (Error err = Start(status); !err.ok()) return err;
        continue;
      }
      if (restarting && std::chrono::steady_clock::now() >= killAt) {
        ::kill(child_, SIGKILL);
        killAt = std::chrono::steady_clock::time_point::max();
      }
      if (!restarting && !forwarded && changed_->exchange(false)) {
        auto values = ReadValues(manager_, bindings_);
        if (!values.ok()) {
          Say(context_, Sprintf("%s keeps running with the values it has: %s", command_.front(),
                                values.error().message()));
        } else if (*values != current_) {
          next_ = std::move(*values);
          restarting = true;
          ::kill(child_, SIGTERM);
          killAt = std::chrono::steady_clock::now() + kStopGrace;
        }
      }
    }
  }

  Context& context_;
  manager::Manager& manager_;
  const std::vector<Binding> bindings_;
  const std::vector<std::string> command_;
  const InheritedDescriptors& inherited_;
  const StopSignals& signals_;
  // Set by the update callbacks (listening thread).
  std::shared_ptr<std::atomic<bool>> changed_ = std::make_shared<std::atomic<bool>>(false);
  std::vector<SecureBytes> current_;  // the values the child runs with
  std::vector<SecureBytes> next_;     // those of the child to start after a restart
  pid_t child_ = -1;
};

}  // namespace

Error BrimhavenExec(Context& context, Runtime& runtime) {
  // Before anything opens a descriptor of its own.
  const InheritedDescriptors inherited = InheritedDescriptors::Now();
  auto bindings = ParseBindings(context.Strings("env"));
  if (!bindings.ok()) return bindings.error();
  if (context.Args().empty()) {
    return Error::New(
        "Missing command: brimhaven exec --env VAR=NAME [--env ...] -- COMMAND [ARG...]");
  }
  const std::vector<std::string>& command = context.Args();

  if (!context.Bool("restart")) {
    manager::Manager& manager = runtime.buildManager();
    auto values = ReadValues(manager, *bindings);
    if (!values.ok()) return Error::Wrap(values.error(), OneLine(values.error().message()));
    int status = 1;
    auto launch = Launch::Prepare(command, Environment(*bindings, *values), inherited, &status);
    // The reports of the reads go before the process becomes the command.
    (void)manager.CleanUp();
    if (launch.ok()) {
      Error failed = launch->ExecInPlace();
      status = 126;
      launch = failed;
    }
    Say(context, launch.error().message());
    context.SetExitStatus(status);
    return Error();
  }

  if (auto listening = ReadListeningFlags(runtime.options); !listening.ok()) {
    return listening.error();
  }
  // Before the manager starts its threads, so that the signals reach only the supervisor.
  StopSignals signals({SIGCHLD});
  manager::Manager& manager = runtime.buildManager();
  Supervisor supervisor(context, manager, std::move(*bindings), command, inherited, signals);
  int status = 1;
  Error err = supervisor.Run(&status);
  Error stopped = manager.StopListeningForUpdates();
  (void)manager.CleanUp();
  if (!err.ok()) {
    if (status > 1) {
      // The command could not be started: a shell's status for it.
      Say(context, err.message());
      context.SetExitStatus(status);
      return Error();
    }
    return Error::Wrap(err, OneLine(err.message()));
  }
  if (!stopped.ok()) Say(context, Sprintf("stopping the update listener: %s", stopped.message()));
  context.SetExitStatus(status);
  return Error();
}

}  // namespace brimhaven::cli
