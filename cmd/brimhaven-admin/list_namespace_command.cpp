// "list-namespace": the secrets of one namespace, sealed, ascending by name.
#include "cmd/brimhaven-admin/commands.h"
#include "cmd/brimhaven-admin/global_flags.h"
#include "manager/manager.h"

namespace brimhaven::admin {

namespace {

Error RunListNamespace(cli::Context& context, Runtime& runtime) {
  // Both argument checks come before the manager is built: no argument and two arguments each end
  // here with their own message, and exactly one goes on to the query.
  if (context.Args().empty()) return Error::New("Missing namespace");
  if (context.Args().size() > 1) {
    return Error::New("Too many arguments: list-namespace takes one namespace");
  }
  auto secrets =
      runtime.buildManager().ListNamespace(context.Arg(0), manager::Manager::ItemFailures::kNamed);
  // A failed listing returns before anything is printed, so standard output never holds a partial
  // list from this command's own printing.
  if (!secrets.ok()) return secrets.error();
  return PrintSecrets(context.streams().out, *secrets, context.Bool("json"));
}

}  // namespace

cli::Command ListNamespaceCommand(Runtime& runtime) {
  return {"list-namespace",
          "Lists the secrets of one namespace: one name per line, or their sealed records as "
          "JSON.",
          "namespace", WithGlobalFlags(runtime.options, {JSONFlag()}),
          Bind(runtime, RunListNamespace)};
}

}  // namespace brimhaven::admin
