// "watch": listens for update broadcasts and prints them; reloads the named secrets on theirs.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <set>

#include "cmd/brimhaven-admin/commands.h"
#include "cmd/brimhaven-admin/global_flags.h"
#include "cmd/brimhaven-admin/output.h"
#include "cmd/common/listening_flags.h"
#include "cmd/common/stop_signals.h"
#include "core/errno_text.h"
#include "core/format.h"
#include "core/thread_safety.h"
#include "manager/manager.h"

namespace brimhaven::admin {

namespace {

// What the listening thread tells the command: lines to print, in order, and when to stop.
class WatchState {
 public:
  WatchState(std::FILE* out, std::int64_t count) : out_(out), count_(count) {}

  // One update: its line, and whether a reload follows it.
  void Updated(const std::string& name, std::int64_t updatedAt, bool reloads) {
    MutexLock lock(mutex_);
    // A broadcast names whatever was stored: escaped, it can neither fake a line nor reach the
    // terminal.
    Print(Sprintf("%s %d\n", EscapeName(name), updatedAt));
    ++seen_;
    if (reloads) ++reloading_;
  }
  void Reloaded(const std::string& line) {
    MutexLock lock(mutex_);
    Print(line);
    --reloading_;
  }
  // With --count: N updates seen and their reloads printed. A failed write also ends the watch.
  bool Done() {
    MutexLock lock(mutex_);
    return reader_gone_ || !write_error_.ok() || (count_ > 0 && seen_ >= count_ && reloading_ == 0);
  }
  // A failed write, except that a reader that went away is an ordinary end, as a signal is.
  Error WriteError() {
    MutexLock lock(mutex_);
    return write_error_;
  }

 private:
  void Print(const std::string& line) BRIMHAVEN_REQUIRES(mutex_) {
    if (reader_gone_ || !write_error_.ok()) return;
    if (std::fwrite(line.data(), 1, line.size(), out_) == line.size() && std::fflush(out_) == 0) {
      return;
    }
    const int error = errno;
    std::clearerr(out_);
    if (error == EPIPE) {
      reader_gone_ = true;
    } else {
      write_error_ = Errorf("write standard output: %s", ErrnoText(error));
    }
  }

  Mutex mutex_;
  std::FILE* out_;
  std::int64_t count_;
  std::int64_t seen_ BRIMHAVEN_GUARDED_BY(mutex_) = 0;
  std::int64_t reloading_ BRIMHAVEN_GUARDED_BY(mutex_) = 0;
  Error write_error_ BRIMHAVEN_GUARDED_BY(mutex_);
  bool reader_gone_ BRIMHAVEN_GUARDED_BY(mutex_) = false;
};

Error RunWatch(cli::Context& context, Runtime& runtime) {
  const std::int64_t count = context.Int64("count");
  if (count < 0) return Error::New("--count must be 0 or more");
  if (auto listening = cli::ReadListeningFlags(runtime.options.cli); !listening.ok()) {
    return listening.error();
  }
  const std::vector<std::string>& names = context.Args();
  // Before the manager starts its threads; a reader that goes away (watch | head -1) makes a
  // write fail, which ends the watch the normal way, its queue deleted.
  cli::StopSignals signals;

  manager::Manager& manager = runtime.buildManager();
  WatchState state(context.streams().out, count);
  std::set<std::string> watched(names.begin(), names.end());
  manager.RegisterAnySecretUpdateCallback([&](const std::string& name, std::int64_t updatedAt) {
    state.Updated(name, updatedAt, watched.count(name) > 0);
  });
  for (const std::string& name : watched) {
    manager.RegisterSecretUpdateCallback(name, [&manager, &state, name](const auto&) {
      // The value itself is never shown.
      auto secret = manager.Get(name);
      if (!secret.ok()) {
        state.Reloaded(
            Sprintf("%s reload failed: %s\n", EscapeName(name), OneLine(secret.error().message())));
      } else if (*secret == nullptr) {
        state.Reloaded(Sprintf("%s reloaded: no such secret\n", EscapeName(name)));
      } else {
        state.Reloaded(Sprintf("%s reloaded %d\n", EscapeName(name), (*secret)->UpdatedAt));
      }
    });
  }

  if (Error err = manager.ListenForUpdates(); !err.ok()) {
    // A queue created before the failure (its subscription refused) is not left behind.
    (void)manager.StopListeningForUpdates();
    return err;
  }
  Error err;
  for (const std::string& name : watched) {
    if (auto secret = manager.Get(name); !secret.ok()) {
      err = secret.error();
      break;
    }
  }
  while (err.ok() && !state.Done() && !signals.WaitFor(std::chrono::milliseconds(100))) {
  }
  Error stopped = manager.StopListeningForUpdates();
  if (!err.ok()) return err;
  if (Error write = state.WriteError(); !write.ok()) return write;
  return stopped;
}

}  // namespace

cli::Command WatchCommand(Runtime& runtime) {
  return {"watch",
          "Prints every update broadcast (\"<name> <updated_at>\") until --count updates, "
          "SIGINT/SIGTERM/SIGHUP or a closed output; re-reads each named secret after its "
          "updates.",
          "[secretName ...]",
          WithGlobalFlags(
              runtime.options,
              {cli::IntFlag({"count"}, "Stop after `N` updates (0: run until a signal)", nullptr),
               cli::PollWaitFlag(runtime.options.cli)}),
          Bind(runtime, RunWatch)};
}

}  // namespace brimhaven::admin
