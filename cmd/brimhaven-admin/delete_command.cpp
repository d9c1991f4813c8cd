// "delete": deletes a secret (its current version is tombstoned in the audit table).
#include "cmd/brimhaven-admin/commands.h"
#include "cmd/brimhaven-admin/global_flags.h"
#include "cmd/common/stream_io.h"
#include "core/format.h"
#include "manager/manager.h"

namespace brimhaven::admin {

namespace {

Error RunDelete(cli::Context& context, Runtime& runtime) {
  if (context.Args().empty()) return Error::New("Missing secret name");
  if (context.Args().size() > 1) return Error::New("Too many arguments: delete takes one name");
  const std::string name = context.Arg(0);

  manager::Manager& manager = runtime.buildManager();
  // The library deletes a missing name silently; an operator is told that nothing was there. An
  // item that cannot be read is no reason to stop: removing it is what delete is for.
  auto exists = manager.Exist(name);
  if (!exists.ok() && (exists.error().IsAWSService() || exists.error().IsNetwork() ||
                       exists.error().IsCanceled())) {
    return exists.error();
  }
  if (exists.ok() && !*exists) return Errorf("Secret '%s' not found.", EscapeName(name));
  auto deleted =
      manager.DeleteSecret(manager::DeleteSecretInput{name, manager.Config().ActionUser});
  if (!deleted.ok()) return deleted.error();
  std::string line = Sprintf("Deleted secret %s", EscapeName(name));
  if (const auto& unreadable = *deleted) {
    line += Sprintf(", whose item could not be read (%s)", OneLine(unreadable->Unreadable));
    line += unreadable->TombstonedVersion
                ? Sprintf("; version %d is tombstoned", *unreadable->TombstonedVersion)
                : std::string("; it had no audit entry to tombstone");
  }
  return cli::WriteAll(context.streams().out, line + "\n", "standard output");
}

}  // namespace

cli::Command DeleteCommand(Runtime& runtime) {
  return {"delete", "Deletes a secret: the current version is tombstoned, the secret removed.",
          "secretName", WithGlobalFlags(runtime.options), Bind(runtime, RunDelete)};
}

}  // namespace brimhaven::admin
