// "delete": deletes a secret (its current version is tombstoned in the audit table).
#include "cmd/brimhaven-admin/commands.h"
#include "cmd/brimhaven-admin/global_flags.h"
#include "cmd/brimhaven-cli/stream_io.h"
#include "core/format.h"
#include "manager/manager.h"

namespace brimhaven::admin {

namespace {

Error RunDelete(cli::Context& context, Runtime& runtime) {
  if (context.Args().empty()) return Error::New("Missing secret name");
  if (context.Args().size() > 1) return Error::New("Too many arguments: delete takes one name");
  const std::string name = context.Arg(0);

  manager::Manager& manager = runtime.buildManager();
  // The library deletes a missing name silently; an operator is told that nothing was there.
  auto exists = manager.Exist(name);
  if (!exists.ok()) return exists.error();
  if (!*exists) return Errorf("Secret '%s' not found.", EscapeName(name));
  if (Error err = manager.Delete(name); !err.ok()) return err;
  return cli::WriteAll(context.streams().out, Sprintf("Deleted secret %s\n", EscapeName(name)),
                       "standard output");
}

}  // namespace

cli::Command DeleteCommand(Runtime& runtime) {
  return {"delete", "Deletes a secret: the current version is tombstoned, the secret removed.",
          "secretName", WithGlobalFlags(runtime.options), Bind(runtime, RunDelete)};
}

}  // namespace brimhaven::admin
