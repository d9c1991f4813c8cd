// "get": prints a secret's plaintext.
#include "cmd/brimhaven-cli/commands.h"
#include "cmd/common/stream_io.h"
#include "core/format.h"
#include "manager/manager.h"

namespace brimhaven::cli {

Error BrimhavenGet(Context& context, Runtime& runtime) {
  if (context.Args().empty()) return Error::New("Missing secret name");
  const std::string name = context.Arg(0);
  const std::int64_t version = context.Int64("version");

  // The read is followed by CleanUp, which sends the metrics and the heartbeat report.
  runtime.reportsFollowRead = true;
  runtime.readsOnly = true;
  auto read = [&](manager::Manager& manager) -> Result<std::shared_ptr<const manager::Secret>> {
    // Version 0 stands for "no particular version" and reads the current secret.
    if (version == 0) return manager.Get(name);
    auto found = manager.GetVersion(name, version);
    if (!found.ok()) return found.error();
    // Converted so that both branches return the same type; a null result passes through and
    // becomes "not found" below.
    return std::shared_ptr<const manager::Secret>(std::move(*found));
  };
  auto found = ReadWithFreshDocumentWhenStale(runtime, read);
  if (!found.ok()) return found.error();
  manager::Manager* manager = &runtime.buildManager();
  std::shared_ptr<const manager::Secret> secret = std::move(*found);
  if (!secret) return Errorf("Secret '%s' not found.", name);

  // The view points into the secret's own buffer, so no second copy of the plaintext is made, and
  // its explicit size lets values with zero bytes print whole. The secret must stay alive until
  // the write is done.
  const SecureBytes& plaintext = secret->Plaintext;
  std::string_view bytes(reinterpret_cast<const char*>(plaintext.data()), plaintext.size());
  if (auto err = WriteAll(context.streams().out, bytes, "standard output"); !err.ok()) return err;
  if (!runtime.options.noNewLine) {
    if (auto err = WriteAll(context.streams().out, "\n", "standard output"); !err.ok()) return err;
  }

  // The value is already printed by now, so a failed cleanup is only reported on standard error
  // and the command still succeeds, unless that report cannot be written either.
  if (Error cleanup = runtime.cleanUp ? runtime.cleanUp() : manager->CleanUp(); !cleanup.ok()) {
    std::string message = Sprintf("Error during cleanup: %s", cleanup.message());
    if (auto err = WriteAll(context.streams().err, message, "standard error"); !err.ok()) {
      return Wrapf(err, "Error when writing to stderr: %s", err.message());
    }
  }
  return Error();
}

}  // namespace brimhaven::cli
