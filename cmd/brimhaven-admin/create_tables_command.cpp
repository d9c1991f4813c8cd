// "create-tables": creates the environment's three tables and waits until they are active;
// with --missing only those that do not exist yet.
#include <unistd.h>

#include <chrono>

#include "cmd/brimhaven-admin/commands.h"
#include "cmd/brimhaven-admin/global_flags.h"
#include "cmd/common/stream_io.h"
#include "core/format.h"
#include "manager/manager.h"

namespace brimhaven::admin {

namespace {

// The one-line display of the wait on an interactive standard error: rewritten in place after
// every poll and erased when the wait ends, so that nothing of it stays in the scrollback.
class WaitDisplay {
 public:
  explicit WaitDisplay(std::FILE* err) : err_(err), on_(isatty(fileno(err)) == 1) {}
  ~WaitDisplay() { Erase(); }
  WaitDisplay(const WaitDisplay&) = delete;
  WaitDisplay& operator=(const WaitDisplay&) = delete;

  void Show(const manager::TableWaitProgress& progress) {
    if (!on_) return;
    auto waited = std::chrono::duration_cast<std::chrono::seconds>(progress.waited);
    std::fprintf(err_, "\r\033[KWaiting for the tables: %d of 3 active, %llds waited",
                 progress.activeTables, static_cast<long long>(waited.count()));
    std::fflush(err_);
    shown_ = true;
  }
  void Erase() {
    if (!shown_) return;
    std::fputs("\r\033[K", err_);
    std::fflush(err_);
    shown_ = false;
  }

 private:
  std::FILE* err_;
  bool on_;
  bool shown_ = false;
};

Error RunCreateTables(cli::Context& context, Runtime& runtime) {
  if (!context.Args().empty()) return Error::New("Too many arguments: create-tables takes none");
  manager::Manager& manager = runtime.buildManager();
  const cli::Streams& streams = context.streams();

  WaitDisplay display(streams.err);
  Error printErr;
  manager::CreateTableOptions options;
  options.onlyMissing = context.Bool("missing");
  // Each table is reported as soon as it is created (or found), so that a later failure still
  // tells which tables now exist.
  auto print = [&](const std::string& line) {
    if (!printErr.ok()) return;
    display.Erase();
    printErr = cli::WriteAll(streams.out, line, "standard output");
  };
  options.onCreated = [&](const std::string& table) {
    print(Sprintf("Created table %s\n", table));
  };
  options.onExisting = [&](const std::string& table) {
    print(Sprintf("Table %s already exists\n", table));
  };
  options.onPoll = [&](const manager::TableWaitProgress& progress) { display.Show(progress); };
  Error err = manager.CreateTable(options);
  display.Erase();
  return err.ok() ? printErr : err;
}

}  // namespace

cli::Command CreateTablesCommand(Runtime& runtime) {
  return {"create-tables",
          "Creates the environment's main, namespaces and audit tables and waits until they are "
          "active.",
          "",
          WithGlobalFlags(runtime.options,
                          {cli::SwitchFlag({"missing"},
                                           "Create only the tables that do not exist (finishes an "
                                           "interrupted create-tables) and wait for all three",
                                           nullptr)}),
          Bind(runtime, RunCreateTables)};
}

}  // namespace brimhaven::admin
