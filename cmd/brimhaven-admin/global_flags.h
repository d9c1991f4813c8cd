#pragma once

#include <optional>
#include <string>

#include "cmd/brimhaven-admin/options.h"
#include "cmd/common/flag.h"

namespace brimhaven::admin {

// The flags every command starts with: those of the brimhaven tool (role-arn, profile,
// environment and its deprecated ones, with the same environment variables), then this
// program's own. The deprecated table-name, inventory-role and inventory-url are defined only to
// be refused (RefusedFlag).
cli::Flags GetGlobalFlags(Options& options);

// The long name of a deprecated flag given on the command line, which no command accepts.
std::optional<std::string> RefusedFlag(const Options& options);

// The global flags followed by a command's own.
cli::Flags WithGlobalFlags(Options& options, cli::Flags own = {});

}  // namespace brimhaven::admin
