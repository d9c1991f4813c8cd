// "create" and "update": store a given or generated value through the manager's create and
// update operations.
#include "cmd/brimhaven-cli/class_rule.h"
#include "cmd/brimhaven-cli/commands.h"
#include "cmd/brimhaven-cli/secret_input.h"
#include "cmd/common/stream_io.h"
#include "core/format.h"
#include "manager/manager.h"

namespace brimhaven::cli {

Error BrimhavenCreate(Context& context, Runtime& runtime) {
  return BrimhavenCreateOrUpdate(context, runtime, /*createSecret=*/true);
}

Error BrimhavenUpdate(Context& context, Runtime& runtime) {
  return BrimhavenCreateOrUpdate(context, runtime, /*createSecret=*/false);
}

Error BrimhavenCreateOrUpdate(Context& context, Runtime& runtime, bool createSecret) {
  if (context.Args().empty()) return Error::New("Missing secret name");
  const std::string name = context.Arg(0);
  // "-" reads the value from standard input, so that it stays out of the process table and the
  // shell's history.
  const bool fromInput = context.Args().size() > 1 && context.Args()[1] == "-";
  const std::string& value =
      context.Args().size() > 1 && !fromInput ? context.Args()[1] : std::string();
  const std::int64_t autogenerate = context.Int64("autogenerate");

  if (createSecret && value.empty() && !fromInput && autogenerate == 0) {
    return Error::New("Missing secret value");
  }
  if ((!value.empty() || fromInput) && autogenerate > 0) {
    return Error::New("--autogenerate and [secretValue] cannot be sent together.");
  }
  auto secretClass = SecretClassFromFlag(runtime.options.secretClass);
  if (!secretClass) return Error::New("arg: 'class' can only take values 1 to 4");

  SecureBytes plaintext = ToSecureBytes(value);
  if (fromInput) {
    auto read = ReadSecretValue(context.streams());
    if (!read.ok()) return read.error();
    // Nothing read is a failed or forgotten input (a producer that died, an empty file), never
    // a value meant: create without a value refuses the same way.
    if (read->empty()) return Error::New("Missing secret value: standard input was empty");
    plaintext = std::move(*read);
  }

  manager::Manager& manager = runtime.buildManager();
  manager::Secret secret;
  secret.Name = name;
  secret.Plaintext = std::move(plaintext);
  secret.DoNotBroadcast = runtime.options.doNotBroadcast;
  secret.Class = *secretClass;
  if (autogenerate > 0) {
    if (auto err = secret.FillPlaintext(manager::FillPlaintextRequest{autogenerate}); !err.ok()) {
      return err;
    }
  }

  std::string verb;
  Error err;
  if (createSecret) {
    err = manager.Post(secret);
    verb = "Created";
  } else {
    manager::PatchInput input;
    input.Name = name;
    input.Plaintext = std::move(secret.Plaintext);
    input.DoNotBroadcast = runtime.options.doNotBroadcast;
    if (runtime.options.secretClass != 0) input.Class = *secretClass;
    err = manager.Patch(input);
    verb = "Updated";
  }
  if (!err.ok()) return err;
  return WriteAll(context.streams().out, Sprintf("%s secret %s\n", verb, name), "standard output");
}

}  // namespace brimhaven::cli
