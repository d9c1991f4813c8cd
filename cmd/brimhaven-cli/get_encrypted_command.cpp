// "get-encrypted": prints a secret's stored record as JSON without decrypting it.
#include "cmd/brimhaven-cli/commands.h"
#include "cmd/common/stream_io.h"
#include "core/format.h"
#include "manager/manager.h"

namespace brimhaven::cli {

namespace {

// The record's JSON form (tab-indented) and a line break.
Error PrintSecret(std::FILE* out, const manager::Secret& secret) {
  return WriteAll(out, secret.ToJSON() + "\n", "standard output");
}

}  // namespace

Error BrimhavenGetEncrypted(Context& context, Runtime& runtime) {
  if (context.Args().empty()) return Error::New("Missing secret name");
  const std::string name = context.Arg(0);

  manager::Manager& manager = runtime.buildManager();
  auto secret = manager.GetEncrypted(name);
  if (!secret.ok()) return secret.error();
  if (!*secret) return Errorf("Secret '%s' not found.", name);
  return PrintSecret(context.streams().out, **secret);
}

}  // namespace brimhaven::cli
