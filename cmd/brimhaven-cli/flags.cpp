/*
 * Builds the lists of flags that the commands accept. A list starts as the global flags and then
 * gains the command's own, with builders such as ClassFlag shared so that an option keeps one
 * spelling and one help text wherever it appears. A flag given a pointer delivers its value into
 * the caller's Options, which handlers read as runtime.options. One given nullptr is read by name
 * instead, as BrimhavenGet does with context.Int64("version"), so renaming such a flag means
 * changing its handler too.
 */
#include "cmd/brimhaven-cli/flags.h"

#include "cmd/common/listening_flags.h"

namespace brimhaven::cli {

Flag MasterKeyFlag() {
  return TextFlag({"master-key", "k"}, kDeprecatedUsage, "", "alias/brimhaven-production", nullptr);
}

// The range is only described here, not enforced: BrimhavenImport passes the number to
// SecretClassFromFlag and stops with an error when that yields no class.
Flag ClassFlag(Options& options) {
  return IntFlag({"class", "c"},
                 "Classification `LEVEL` of the secret. acceptable values: 1 -> 4, where 4 means "
                 "Customer classification data.",
                 &options.secretClass);
}

Flag DoNotBroadcastFlag(Options& options) {
  return SwitchFlag({"doNotBroadcast", "dnb"}, "Do not broadcast this update to agents",
                    &options.doNotBroadcast);
}

Flag AutogenerateFlag() {
  return IntFlag({"autogenerate"}, "Autogenerate a new plaintext secret.", nullptr);
}

Flag NoCacheFlag(Options& options) {
  Flag flag = SwitchFlag({"no-cache"},
                         "Read the environment's settings and the reader role's credentials "
                         "afresh instead of from ~/.cache/brimhaven (nor keep them there)",
                         &options.noCache);
  // Set after construction because SwitchFlag is given only names, usage and target; the variable
  // is a second way to turn the switch on.
  flag.env_var = "BRIMHAVEN_NO_CACHE";
  return flag;
}

Flags GetGetFlags(Options& options) {
  Flags flags = GetGlobalFlags(options);
  flags.push_back(SwitchFlag({"n"}, "Don't print trailing newline", &options.noNewLine));
  // BrimhavenGet takes 0 as a request for the current secret and hands any other number to
  // GetVersion.
  flags.push_back(IntFlag({"version"}, "Get a specific version from get-versions", nullptr));
  flags.push_back(NoCacheFlag(options));
  return flags;
}

Flags GetGetVersionsFlags(Options& options) { return GetGlobalFlags(options); }

Flags GetGetEncryptedFlags(Options& options) { return GetGlobalFlags(options); }

Flags GetPutFlags(Options& options) {
  Flags flags = GetGlobalFlags(options);
  flags.push_back(MasterKeyFlag());
  flags.push_back(ClassFlag(options));
  flags.push_back(DoNotBroadcastFlag(options));
  return flags;
}

Flags GetRevertFlags(Options& options) { return GetGlobalFlags(options); }

Flags GetCopyFlags(Options& options) {
  Flags flags = GetGlobalFlags(options);
  flags.push_back(MasterKeyFlag());
  return flags;
}

Flags GetExecFlags(Options& options) {
  Flags flags = GetGlobalFlags(options);
  flags.push_back(RepeatableTextFlag(
      {"env"},
      "Set the environment variable VAR to the value of the secret NAME (`VAR=NAME`; repeat for "
      "more)"));
  flags.push_back(TextFlag({"prefix"},
                           "Set one variable for every secret under `PREFIX`, named as export "
                           "names them; an --env binding of the same variable wins",
                           "", "", nullptr));
  flags.push_back(SwitchFlag({"restart"},
                             "Stay as the parent: stop the command (SIGTERM, SIGKILL after 10 s) "
                             "and start it again with the new values when a secret is updated "
                             "(or created under the prefix)",
                             nullptr));
  flags.push_back(PollWaitFlag(options));
  flags.push_back(MaxAgeFlag(options));
  flags.push_back(NoCacheFlag(options));
  return flags;
}

// The usage text is a parameter because list and history print arrays of different things under
// the same flag name.
Flag JSONOutputFlag(const char* usage) { return SwitchFlag({"json"}, usage, nullptr); }

Flags GetListFlags(Options& options) {
  Flags flags = GetGlobalFlags(options);
  flags.push_back(JSONOutputFlag("Print a JSON array of each secret's name, version and class"));
  return flags;
}

Flags GetExportFlags(Options& options) {
  Flags flags = GetGlobalFlags(options);
  flags.push_back(TextFlag({"format"}, "Output `FORMAT`: env, dotenv or json", "", "env", nullptr));
  // BrimhavenExport treats the empty default like "-": both write to standard output.
  flags.push_back(TextFlag({"output", "o"},
                           "Write to `FILE` (replaced atomically, mode 0600) instead of standard "
                           "output",
                           "", "", nullptr));
  flags.push_back(NoCacheFlag(options));
  return flags;
}

Flags GetImportFlags(Options& options) {
  Flags flags = GetGlobalFlags(options);
  // Export defaults to env, which BrimhavenImport refuses, so a round trip needs --format json or
  // dotenv on the export side, and dotenv has to be named here as well.
  flags.push_back(TextFlag({"format"}, "Input `FORMAT`: json or dotenv", "", "json", nullptr));
  flags.push_back(TextFlag({"prefix"},
                           "Store each key as `PREFIX`/key (the / added when PREFIX lacks it)", "",
                           "", nullptr));
  // A dry run goes through the same checks as a real import and differs only in the final loop,
  // where Put is not called.
  flags.push_back(SwitchFlag({"dry-run"}, "Check every entry and write nothing", nullptr));
  flags.push_back(MasterKeyFlag());
  flags.push_back(ClassFlag(options));
  flags.push_back(DoNotBroadcastFlag(options));
  return flags;
}

Flags GetHistoryFlags(Options& options) {
  Flags flags = GetGlobalFlags(options);
  flags.push_back(JSONOutputFlag("Print a JSON array of the versions"));
  // BrimhavenHistory rejects a negative limit before it asks the manager for anything.
  flags.push_back(IntFlag({"limit"}, "Print at most `N` versions, the newest (0: all)", nullptr));
  return flags;
}

// One list serves both create and update, so a flag added here appears on both commands.
Flags GetFlagsForCreateOrUpdate(Options& options) {
  Flags flags = GetGlobalFlags(options);
  flags.push_back(MasterKeyFlag());
  flags.push_back(ClassFlag(options));
  flags.push_back(DoNotBroadcastFlag(options));
  flags.push_back(AutogenerateFlag());
  return flags;
}

Flags GetUpdateFlags(Options& options) { return GetFlagsForCreateOrUpdate(options); }
Flags GetCreateFlags(Options& options) { return GetFlagsForCreateOrUpdate(options); }

}  // namespace brimhaven::cli
