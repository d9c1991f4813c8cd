// "put": stores a value given as an argument or read from standard input.
#include "cmd/brimhaven-cli/class_rule.h"
#include "cmd/brimhaven-cli/commands.h"
#include "cmd/brimhaven-cli/secret_input.h"
#include "cmd/common/stream_io.h"
#include "core/format.h"
#include "manager/manager.h"

namespace brimhaven::cli {

Error BrimhavenPut(Context& context, Runtime& runtime) {
  if (context.Args().empty()) return Error::New("Missing secret name");
  const std::string name = context.Arg(0);

  SecureBytes plaintext;
  if (context.Args().size() > 1 && !context.Args()[1].empty()) {
    plaintext = ToSecureBytes(context.Args()[1]);
  } else {
    auto read = ReadSecretValue(context.streams());
    if (!read.ok()) return read.error();
    plaintext = std::move(*read);
  }

  manager::Manager& manager = runtime.buildManager();
  // Checked only now, after standard input was read and the manager built.
  auto secretClass = SecretClassFromFlag(runtime.options.secretClass);
  if (!secretClass) return Error::New("arg: class can only take values 1 to 4");

  manager::Secret secret;
  secret.Name = name;
  secret.Plaintext = std::move(plaintext);
  secret.DoNotBroadcast = runtime.options.doNotBroadcast;
  secret.Class = *secretClass;
  const bool empty = secret.Plaintext.empty();
  if (auto err = manager.Put(secret); !err.ok()) return err;
  if (empty) {
    // put keeps storing an empty value, but says so: it is most often input that never came.
    if (auto err = WriteAll(context.streams().err,
                            Sprintf("Warning: the value stored for %s is empty\n", name),
                            "standard error");
        !err.ok()) {
      return err;
    }
  }
  return WriteAll(context.streams().out, Sprintf("Put secret %s\n", name), "standard output");
}

}  // namespace brimhaven::cli
