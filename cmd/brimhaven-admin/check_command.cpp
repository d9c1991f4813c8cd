// "check": the health checks. Both run; the keys are checked also when the tables fail.
#include "cmd/brimhaven-admin/commands.h"
#include "cmd/brimhaven-admin/global_flags.h"
#include "cmd/common/stream_io.h"
#include "manager/manager.h"

namespace brimhaven::admin {

namespace {

Error RunCheck(cli::Context& context, Runtime& runtime) {
  if (!context.Args().empty()) return Error::New("Too many arguments: check takes none");
  manager::Manager& manager = runtime.buildManager();
  const cli::Streams& streams = context.streams();

  // Each failure line says which check it belongs to: the errors themselves need not.
  const auto labeled = [](const char* check, const Error& err) {
    return Error::Wrap(err, std::string(check) + ": " + err.message());
  };
  Error tables = manager.CheckTable();
  if (tables.ok()) {
    if (Error err = PrintLines(streams.out, {"tables: ok"}); !err.ok()) return err;
  } else {
    tables = labeled("tables", tables);
  }
  Error keys = manager.CheckKMS();
  if (keys.ok()) {
    if (Error err = PrintLines(streams.out, {"kms: ok"}); !err.ok()) return err;
    return tables;
  }
  keys = labeled("kms", keys);
  if (!tables.ok()) {
    // Two failures: the first is written here, the last one by the caller.
    if (Error err = cli::WriteAll(streams.err, OneLine(tables.message()) + "\n", "standard error");
        !err.ok()) {
      return err;
    }
  }
  return keys;
}

}  // namespace

cli::Command CheckCommand(Runtime& runtime) {
  return {"check",
          "Checks that every table can be scanned and queried and that the KMS key makes and "
          "opens data keys.",
          "", WithGlobalFlags(runtime.options), Bind(runtime, RunCheck)};
}

}  // namespace brimhaven::admin
