// "namespaces": every namespace of the environment, one per line.
#include "cmd/brimhaven-admin/commands.h"
#include "cmd/brimhaven-admin/global_flags.h"
#include "manager/manager.h"

namespace brimhaven::admin {

namespace {

Error RunNamespaces(cli::Context& context, Runtime& runtime) {
  // Even one argument is refused, before any manager exists; a single namespace's contents are the
  // job of list-namespace.
  if (!context.Args().empty()) return Error::New("Too many arguments: namespaces takes none");
  auto namespaces = runtime.buildManager().ListNamespaces();
  if (!namespaces.ok()) return namespaces.error();
  // PrintNames escapes each name before adding the line break; an empty result writes empty text
  // and still succeeds.
  return PrintNames(context.streams().out, *namespaces);
}

}  // namespace

cli::Command NamespacesCommand(Runtime& runtime) {
  return {"namespaces", "Lists every namespace, one per line.", "",
          WithGlobalFlags(runtime.options), Bind(runtime, RunNamespaces)};
}

}  // namespace brimhaven::admin
