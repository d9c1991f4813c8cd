// "check": the health checks. All run; the keys are checked also when the tables fail, and the
// broadcast path (with --broadcast) also when either of them fails.
#include "cmd/brimhaven-admin/broadcast_probe.h"
#include "cmd/brimhaven-admin/commands.h"
#include "cmd/brimhaven-admin/global_flags.h"
#include "cmd/common/one_line.h"
#include "cmd/common/stream_io.h"
#include "core/format.h"
#include "manager/manager.h"

namespace brimhaven::admin {

namespace {

cli::Flag TimeoutFlag() {
  cli::Flag flag = cli::IntFlag({"timeout"}, "Wait `SECONDS` for the probe's broadcast", nullptr);
  flag.default_value = "30";
  return flag;
}

Error RunCheck(cli::Context& context, Runtime& runtime) {
  if (!context.Args().empty()) return Error::New("Too many arguments: check takes none");
  const bool broadcast = context.Bool("broadcast");
  const std::int64_t timeout = context.Int64("timeout");
  if (timeout < 1) return Error::New("--timeout must be at least 1 second");
  manager::Manager& manager = runtime.buildManager();
  const cli::Streams& streams = context.streams();

  // Each failure line says which check it belongs to: the errors themselves need not.
  std::vector<Error> failures;
  const auto outcome = [&](const char* check, const Error& err, const std::string& ok) -> Error {
    if (!err.ok()) {
      failures.push_back(Error::Wrap(err, std::string(check) + ": " + err.message()));
      return Error();
    }
    return PrintLines(streams.out, {ok});
  };
  if (Error err = outcome("tables", manager.CheckTable(), "tables: ok"); !err.ok()) return err;
  if (Error err = outcome("kms", manager.CheckKMS(), "kms: ok"); !err.ok()) return err;
  if (broadcast) {
    auto latency = ProbeBroadcast(manager, std::chrono::seconds(timeout));
    const std::string ok =
        latency.ok() ? Sprintf("broadcast: ok (%d ms)", latency->count()) : std::string();
    if (Error err = outcome("broadcast", latency.error(), ok); !err.ok()) return err;
  }
  if (failures.empty()) return Error();
  // Several failures: all but the last are written here, the last one by the caller.
  for (std::size_t i = 0; i + 1 < failures.size(); ++i) {
    if (Error err =
            cli::WriteAll(streams.err, OneLine(failures[i].message()) + "\n", "standard error");
        !err.ok()) {
      return err;
    }
  }
  return failures.back();
}

}  // namespace

cli::Command CheckCommand(Runtime& runtime) {
  return {"check",
          "Checks that every table can be scanned and queried and that the KMS key makes and "
          "opens data keys; with --broadcast, that a write's update broadcast reaches a "
          "listener.",
          "",
          WithGlobalFlags(runtime.options, {cli::SwitchFlag({"broadcast"},
                                                            "Also write the probe secret "
                                                            "brimhaven-probe/broadcast and wait "
                                                            "for its broadcast on a queue of its "
                                                            "own",
                                                            nullptr),
                                            TimeoutFlag()}),
          Bind(runtime, RunCheck)};
}

}  // namespace brimhaven::admin
