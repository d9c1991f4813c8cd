// "verify": the consistency check of the environment's three tables. Exit status 0 without
// findings, 1 with findings, 2 when the check could not run.
#include "cmd/brimhaven-admin/commands.h"
#include "cmd/brimhaven-admin/global_flags.h"
#include "cmd/brimhaven-admin/verify_output.h"
#include "cmd/common/stream_io.h"
#include "manager/manager.h"

namespace brimhaven::admin {

namespace {

constexpr int kFindingsStatus = 1;
constexpr int kCannotRunStatus = 2;

Error RunVerify(cli::Context& context, Runtime& runtime) {
  if (!context.Args().empty()) return Error::New("Too many arguments: verify takes none");
  auto report = runtime.buildManager().Verify(context.Bool("decrypt"));
  if (!report.ok()) {
    // The error may name a secret as stored: escaped as the findings are.
    return Error::Wrap(report.error(), EscapeName(OneLine(report.error().message())));
  }
  const std::string text = context.Bool("json") ? FindingsJSON(*report) : ReportText(*report);
  if (Error err = cli::WriteAll(context.streams().out, text, "standard output"); !err.ok()) {
    return err;
  }
  if (!report->findings.empty()) context.SetExitStatus(kFindingsStatus);
  return Error();
}

}  // namespace

cli::Command VerifyCommand(Runtime& runtime) {
  cli::Command command{
      "verify",
      "Checks the tables' consistency: broken main items, missing or differing audit entries, "
      "missing namespace items.",
      "",
      WithGlobalFlags(
          runtime.options,
          {cli::SwitchFlag({"decrypt"},
                           "Also open every current version with KMS and the cipher: one KMS "
                           "Decrypt per secret",
                           nullptr),
           cli::SwitchFlag({"json"}, "Print the findings as one JSON array, without the summary",
                           nullptr)}),
      Bind(runtime, RunVerify)};
  command.failure_status = kCannotRunStatus;
  return command;
}

}  // namespace brimhaven::admin
