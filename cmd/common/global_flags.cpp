/*
 * Defines the flags that commands share, binding the first three to fields of the caller's
 * Options. The bindings are raw pointers, so that object must outlive the flags and stay at its
 * address.
 */
#include "cmd/common/global_flags.h"

namespace brimhaven::cli {

Flags GetAccountFlags(Options& options) {
  Flags flags = GetGlobalFlags(options);
  // Relies on GetGlobalFlags listing role-arn, profile and environment first; reordering that list
  // would change which flags are kept.
  flags.resize(3);
  return flags;
}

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
      TextFlag({"table-name", "t"}, kDeprecatedUsage, "", "brimhaven-production", nullptr),
      TextFlag({"inventory-role"}, kDeprecatedUsage, "", "", nullptr),
      TextFlag({"inventory-url"}, kDeprecatedUsage, "", "", nullptr),
  };
}

}  // namespace brimhaven::cli
