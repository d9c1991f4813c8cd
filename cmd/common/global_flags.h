#pragma once

#include "cmd/common/flag.h"
#include "cmd/common/options.h"

namespace brimhaven::cli {

// The usage text of the deprecated flags, which are accepted and ignored.
inline constexpr const char* kDeprecatedUsage = "DEPRECIATED - use environment";

// The six flags every command starts with, in this order: role-arn, profile, environment and
// the deprecated table-name, inventory-role and inventory-url.
Flags GetGlobalFlags(Options& options);

// The first three of them (role-arn, profile, environment, with their environment variables):
// what a program that never knew the deprecated flags accepts.
Flags GetAccountFlags(Options& options);

}  // namespace brimhaven::cli
