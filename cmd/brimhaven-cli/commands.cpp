/*
 * Builds the table of subcommands that the command line offers, tying each name to its help text,
 * argument pattern, flags and handler. The flag sets are built from the options inside the
 * runtime, and the handlers receive that same runtime, so both sides work on one object. Each
 * handler is wrapped so that the manager is ended after the command's own function returns.
 */
#include "cmd/brimhaven-cli/commands.h"

#include "cmd/brimhaven-cli/flags.h"

namespace brimhaven::cli {

// The returned commands keep a reference to `runtime`, which must therefore outlive them.
std::vector<Command> GetCliSubCommands(Runtime& runtime) {
  Options& options = runtime.options;
  // Adapts a plain function to a Handler. A new command should go through this too, or its manager
  // would not be ended here.
  auto handler = [&runtime](Error (*run)(Context&, Runtime&)) -> Handler {
    // The function pointer is captured by value, since the parameter is gone by the time the
    // handler runs.
    return [&runtime, run](Context& context) {
      // The hook is tested only after this call, so one that the command sets while running is
      // still used, and an empty one is skipped.
      Error err = run(context, runtime);
      // Every command, failed or not, ends its manager: the metrics of writes and of failed
      // reads reach CloudWatch as those of a successful get do.
      if (runtime.endManager) runtime.endManager();
      // Ending the manager does not alter the result: the command's own error is what the caller
      // gets.
      return err;
    };
  };
  // Entries are filled by position, so their order must follow the fields of Command. Only exec
  // sets the last two, a failure status of 1 and the mark that it runs a command.
  return {
      {"get",
       "Fetches a secret from the Brimhaven table and outputs the plaintext secret to stdout.",
       "secretName", GetGetFlags(options), handler(BrimhavenGet)},
      {"get-versions",
       "Fetches versions of a secret from the Brimhaven table and prints each timestamp to stdout.",
       "secretName", GetGetVersionsFlags(options), handler(BrimhavenGetVersions)},
      {"get-encrypted", "Fetches a secret from the Brimhaven and prints it out to stdout.",
       "secretName", GetGetEncryptedFlags(options), handler(BrimhavenGetEncrypted)},
      {"put",
       "Deprecated use update/create instead. Reads a plaintext from standard input and stores it "
       "encrypted in the Brimhaven table",
       "secretName [secretValue]", GetPutFlags(options), handler(BrimhavenPut)},
      {"revert",
       "Revert a secret to a previous version and don't create a new entry in the audit table. See "
       "get-versions for version ids.",
       "secretName version", GetRevertFlags(options), handler(BrimhavenRevert)},
      {"update", "Updates an existing secret in brimhaven", "secretName [secretValue]",
       GetUpdateFlags(options), handler(BrimhavenUpdate)},
      {"create", "Create a new secret in brimhaven", "secretName [secretValue]",
       GetCreateFlags(options), handler(BrimhavenCreate)},
      {"copy", "Copies an encrypted secret from Brimhaven to another secret name",
       "sourceSecretName destinationSecretName", GetCopyFlags(options), handler(BrimhavenCopy)},
      {"exec",
       "Runs a command with secrets in its environment (--env, --prefix); with --restart, starts "
       "it again when one of them is updated.",
       "[--prefix PREFIX] [--env VAR=NAME ...] [--restart] -- COMMAND [ARG...]",
       GetExecFlags(options), handler(BrimhavenExec), /*failure_status=*/1, /*runs_command=*/true},
      {"list", "Lists the names of the secrets under a prefix, one per line, without decrypting.",
       "[prefix]", GetListFlags(options), handler(BrimhavenList)},
      {"export", "Prints every secret under a prefix, decrypted, as env, dotenv or json.", "prefix",
       GetExportFlags(options), handler(BrimhavenExport)},
      {"import",
       "Stores every entry of a json or dotenv file as put does, after checking all of them.",
       "file", GetImportFlags(options), handler(BrimhavenImport)},
      {"history", "Prints every version of a secret with who made it and when, without decrypting.",
       "secretName", GetHistoryFlags(options), handler(BrimhavenHistory)},
  };
}

}  // namespace brimhaven::cli
