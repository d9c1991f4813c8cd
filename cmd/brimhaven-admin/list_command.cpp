// "list": every secret of the environment, sealed; names one per line or a JSON array.
#include "cmd/brimhaven-admin/commands.h"
#include "cmd/brimhaven-admin/global_flags.h"
#include "manager/manager.h"

namespace brimhaven::admin {

namespace {

Error RunList(cli::Context& context, Runtime& runtime) {
  // Arguments are refused before buildManager runs, so a mistyped call constructs no manager.
  if (!context.Args().empty()) return Error::New("Too many arguments: list takes none");
  auto secrets = runtime.buildManager().List(manager::Manager::ItemFailures::kNamed);
  if (!secrets.ok()) return secrets.error();
  // The switch is looked up by its name, which has to match the one in JSONFlag; without it only
  // the escaped names are printed.
  return PrintSecrets(context.streams().out, *secrets, context.Bool("json"));
}

}  // namespace

cli::Flag JSONFlag() {
  // No target variable is bound: handlers read the value from their context.
  return cli::SwitchFlag({"json"}, "Print the records as one JSON array, as get-encrypted does",
                         nullptr);
}

cli::Command ListCommand(Runtime& runtime) {
  return {"list", "Lists every secret: one name per line, or their sealed records as JSON.", "",
          WithGlobalFlags(runtime.options, {JSONFlag()}), Bind(runtime, RunList)};
}

}  // namespace brimhaven::admin
