// "exec": runs a command with secrets in its environment; with --restart, starts it again when
// one of them changes.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "cmd/brimhaven-cli/bindings.h"
#include "cmd/brimhaven-cli/commands.h"
#include "cmd/brimhaven-cli/launch.h"
#include "cmd/brimhaven-cli/secret_reads.h"
#include "cmd/common/listening_flags.h"
#include "cmd/common/one_line.h"
#include "cmd/common/stop_signals.h"
#include "cmd/common/stream_io.h"
#include "core/format.h"
#include "manager/get_many.h"
#include "manager/manager.h"

extern char** environ;

namespace brimhaven::cli {

namespace {

// How long a child stopped for a restart has after SIGTERM before SIGKILL.
constexpr std::chrono::seconds kStopGrace{10};
// The pauses before a failed read after an update is tried again: 1 s, doubling up to 30 s.
constexpr std::chrono::seconds kFirstRetry{1};
constexpr std::chrono::seconds kLongestRetry{30};

Result<std::vector<Binding>> ParseBindings(const std::vector<std::string>& given, bool prefixed) {
  if (given.empty() && !prefixed) {
    return Error::New("exec needs at least one --env VAR=NAME, or --prefix PREFIX");
  }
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

// The values of every binding, in order, each one an environment variable can carry.
Result<std::vector<SecureBytes>> ReadValuesForEnvironment(manager::Manager& manager,
                                                          const std::vector<Binding>& bindings) {
  auto values = ReadValues(manager, bindings);
  if (!values.ok()) return values.error();
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    const SecureBytes& plaintext = (*values)[i];
    if (std::find(plaintext.begin(), plaintext.end(), 0) != plaintext.end()) {
      return Errorf("Secret '%s' holds a NUL byte, which the environment variable %s cannot carry",
                    bindings[i].secret, bindings[i].variable);
    }
  }
  return values;
}

// What the command gets: the explicit --env bindings, and with a prefix every secret under it
// whose variable no explicit binding names (the explicit one wins).
class BindingSource {
 public:
  BindingSource(std::vector<Binding> explicitBindings, std::optional<std::string> prefix)
      : explicit_(std::move(explicitBindings)), prefix_(std::move(prefix)) {
    for (const Binding& binding : explicit_) overridden_.insert(binding.variable);
  }

  const std::optional<std::string>& prefix() const { return prefix_; }
  const std::vector<Binding>& explicitBindings() const { return explicit_; }

  // The bindings as the table stands now (a listing when there is a prefix).
  Result<std::vector<Binding>> Resolve(manager::Manager& manager) const {
    std::vector<Binding> bindings;
    if (prefix_) {
      auto listed = ListBindings(manager, *prefix_, overridden_);
      if (!listed.ok()) return listed.error();
      bindings = std::move(*listed);
    }
    bindings.insert(bindings.end(), explicit_.begin(), explicit_.end());
    if (bindings.empty()) return Errorf("No secrets under the prefix '%s'", prefix_.value_or(""));
    return bindings;
  }

 private:
  std::vector<Binding> explicit_;
  std::optional<std::string> prefix_;
  std::set<std::string> overridden_;
};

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
  Supervisor(Context& context, manager::Manager& manager, BindingSource source,
             std::vector<std::string> command, const InheritedDescriptors& inherited,
             const StopSignals& signals)
      : context_(context),
        manager_(manager),
        source_(std::move(source)),
        command_(std::move(command)),
        inherited_(inherited),
        signals_(signals) {}

  // Listens, reads, starts the child and looks after it until it ends on its own (or after a
  // forwarded signal). The status is the child's.
  Error Run(int* status) {
    if (source_.prefix()) {
      // Every update under the prefix, names created after the start included.
      manager_.RegisterAnySecretUpdateCallback(
          [changed = changed_, prefix = *source_.prefix()](const std::string& name, std::int64_t) {
            if (name.compare(0, prefix.size(), prefix) == 0) *changed = true;
          });
    }
    for (const Binding& binding : source_.explicitBindings()) Watch(binding.secret);
    // Listening first: an update that lands between the read and the start is not missed.
    if (Error err = manager_.ListenForUpdates(); !err.ok()) return err;
    auto read = Read();
    if (!read.ok()) return read.error();
    bindings_ = std::move(read->first);
    current_ = std::move(read->second);
    if (Error err = Start(status); !err.ok()) return err;
    return Supervise(status);
  }

 private:
  using Reading = std::pair<std::vector<Binding>, std::vector<SecureBytes>>;

  // The bindings and their values now; the names found are watched from here on.
  Result<Reading> Read() {
    auto bindings = source_.Resolve(manager_);
    if (!bindings.ok()) return bindings.error();
    for (const Binding& binding : *bindings) Watch(binding.secret);
    auto values = ReadValuesForEnvironment(manager_, *bindings);
    if (!values.ok()) return values.error();
    return Reading(std::move(*bindings), std::move(*values));
  }

  // The name's own callbacks also run when the listener resumes with an empty cache, which an
  // update of any name alone does not tell.
  void Watch(const std::string& name) {
    if (!watched_.insert(name).second) return;
    // The flag is shared: the listening thread may run a callback after the supervisor is gone.
    manager_.RegisterSecretUpdateCallback(name,
                                          [changed = changed_](const auto&) { *changed = true; });
  }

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
    using Clock = std::chrono::steady_clock;
    bool forwarded = false;   // a stop signal went to the child: it is not started again
    bool restarting = false;  // the child was told to stop for new values
    Clock::time_point killAt;
    // A read after an update that failed is tried again after a pause that doubles up to
    // kLongestRetry, until it works or a stop comes; an update meanwhile reads at once.
    Clock::time_point retryAt = Clock::time_point::max();  // max: no retry due
    std::chrono::seconds retryPause = kFirstRetry;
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
        bindings_ = std::move(next_.first);
        current_ = std::move(next_.second);
        if (Error err = Start(status); !err.ok()) return err;
        continue;
      }
      if (restarting && Clock::now() >= killAt) {
        ::kill(child_, SIGKILL);
        killAt = Clock::time_point::max();
      }
      if (restarting || forwarded) continue;
      const bool changed = changed_->exchange(false);
      if (!changed && Clock::now() < retryAt) continue;
      auto read = Read();
      if (!read.ok()) {
        if (changed) retryPause = kFirstRetry;
        Say(context_, Sprintf("%s keeps running with the values it has: %s (reading again in %ds)",
                              command_.front(), read.error().message(), retryPause.count()));
        retryAt = Clock::now() + retryPause;
        retryPause = std::min(retryPause * 2, kLongestRetry);
        continue;
      }
      retryAt = Clock::time_point::max();
      retryPause = kFirstRetry;
      if (read->first != bindings_ || read->second != current_) {
        next_ = std::move(*read);
        restarting = true;
        ::kill(child_, SIGTERM);
        killAt = Clock::now() + kStopGrace;
      }
    }
  }

  Context& context_;
  manager::Manager& manager_;
  const BindingSource source_;
  const std::vector<std::string> command_;
  const InheritedDescriptors& inherited_;
  const StopSignals& signals_;
  // Set by the update callbacks (listening thread).
  std::shared_ptr<std::atomic<bool>> changed_ = std::make_shared<std::atomic<bool>>(false);
  std::set<std::string> watched_;     // names with a callback of ours
  std::vector<Binding> bindings_;     // what the child runs with: the variables
  std::vector<SecureBytes> current_;  // and their values
  Reading next_;                      // those of the child to start after a restart
  pid_t child_ = -1;
};

}  // namespace

Error BrimhavenExec(Context& context, Runtime& runtime) {
  // Before anything opens a descriptor of its own.
  const InheritedDescriptors inherited = InheritedDescriptors::Now();
  std::optional<std::string> prefix;
  if (!context.String("prefix").empty()) prefix = context.String("prefix");
  auto explicitBindings = ParseBindings(context.Strings("env"), prefix.has_value());
  if (!explicitBindings.ok()) return explicitBindings.error();
  if (context.Args().empty()) {
    return Error::New(
        "Missing command: brimhaven exec --env VAR=NAME [--env ...] -- COMMAND [ARG...]");
  }
  const std::vector<std::string>& command = context.Args();
  BindingSource source(std::move(*explicitBindings), std::move(prefix));

  if (!context.Bool("restart")) {
    // Reads only, with the reports right after them, as get does.
    runtime.readsOnly = true;
    runtime.reportsFollowRead = true;
    runtime.handsOffReport = true;
    // The secrets of a prefix are only known after the listing; the named ones are known now.
    std::set<std::string> named;
    for (const Binding& binding : source.explicitBindings()) named.insert(binding.secret);
    runtime.parallelReads = std::min(named.size(), manager::GetManyOptions{}.concurrency);
    using Reading = std::pair<std::vector<Binding>, std::vector<SecureBytes>>;
    auto reading =
        ReadWithFreshDocumentWhenStale(runtime, [&](manager::Manager& manager) -> Result<Reading> {
          auto bindings = source.Resolve(manager);
          if (!bindings.ok()) return bindings.error();
          auto values = ReadValuesForEnvironment(manager, *bindings);
          if (!values.ok()) return values.error();
          return Reading(std::move(*bindings), std::move(*values));
        });
    if (!reading.ok()) return Error::Wrap(reading.error(), OneLine(reading.error().message()));
    int status = 1;
    auto launch =
        Launch::Prepare(command, Environment(reading->first, reading->second), inherited, &status);
    // The metrics go before the process becomes the command; the inventory report is handed to
    // a process of its own, so that a slow inventory does not hold the command back.
    if (launch.ok() && runtime.endManagerBeforeExec) {
      runtime.endManagerBeforeExec();
    } else if (runtime.endManager) {
      runtime.endManager();
    }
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
  Supervisor supervisor(context, manager, std::move(source), command, inherited, signals);
  int status = 1;
  Error err = supervisor.Run(&status);
  Error stopped = manager.StopListeningForUpdates();
  (void)(runtime.cleanUp ? runtime.cleanUp() : manager.CleanUp());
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
