#pragma once

#include "cmd/brimhaven-admin/options.h"
#include "cmd/brimhaven-cli/flag.h"

namespace brimhaven::admin {

// The flags every command starts with: those of the brimhaven tool (role-arn, profile,
// environment and its deprecated ones, with the same environment variables), then this
// program's own.
cli::Flags GetGlobalFlags(Options& options);

// The global flags followed by a command's own.
cli::Flags WithGlobalFlags(Options& options, cli::Flags own = {});

}  // namespace brimhaven::admin
