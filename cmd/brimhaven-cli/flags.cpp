/*
 * Defines the flags of every command by starting from a fresh global list and appending the
 * command's own. Flags with a target pointer deliver their value into Options, while those with a
 * null target are left to be read by name from the Context. Since the definitions keep pointers
 * into the given Options, that object must stay in place for as long as the flags are used for
 * parsing.
 */
#include "cmd/brimhaven-cli/flags.h"

namespace brimhaven::cli {

namespace {
// Has no backquoted word, so ValuePlaceholder shows "value" for these flags.
constexpr const char* kDeprecated = "DEPRECIATED - use environment";
}  // namespace

// The deprecated entries have no target, so command lines that still pass them are accepted but
// their values never reach Options.
Flags GetGlobalFlags(Options& options) {
  return {
      TextFlag({"role-arn", "r"}, "Use `ARN` for cross-account access", "BRIMHAVEN_ROLE_ARN", "",
               &options.roleARN),
      TextFlag({"profile", "p"},
               "Use `profile` for easy multi-account access using AWSCLI profiles",
               "BRIMHAVEN_AWS_PROFILE", "", &options.profile),
      TextFlag({"environment", "e"},
               "Use `environment` to use a separate brimhaven stack. Usually for brimhaven devs.",
               "BRIMHAVEN_ENVIRONMENT", "", &options.environment),
      TextFlag({"table-name", "t"}, kDeprecated, "", "brimhaven-production", nullptr),
      TextFlag({"inventory-role"}, kDeprecated, "", "", nullptr),
      TextFlag({"inventory-url"}, kDeprecated, "", "", nullptr),
  };
}

Flag MasterKeyFlag() {
  return TextFlag({"master-key", "k"}, kDeprecated, "", "alias/brimhaven-production", nullptr);
}

// The default of 0 marks the flag as not given. SecretClassFromFlag turns it into 3, and update
// relies on it to leave the class out of its request.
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

// Has no field in Options; the create and update handler reads it with Int64("autogenerate"),
// where 0 means no generation.
Flag AutogenerateFlag() {
  return IntFlag({"autogenerate"}, "Autogenerate a new plaintext secret.", nullptr);
}

Flags GetGetFlags(Options& options) {
  Flags flags = GetGlobalFlags(options);
  flags.push_back(SwitchFlag({"n"}, "Don't print trailing newline", &options.noNewLine));
  // Read by name in the get handler, which takes 0 as no version asked for.
  flags.push_back(IntFlag({"version"}, "Get a specific version from get-versions", nullptr));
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

// One list serves both commands, so they cannot drift apart in the flags they accept.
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
