#include "cmd/brimhaven-admin/global_flags.h"

#include "cmd/brimhaven-cli/flags.h"

namespace brimhaven::admin {

cli::Flags GetGlobalFlags(Options& options) {
  cli::Flags flags = cli::GetGlobalFlags(options.cli);
  // This program's own global flags, one per line.
  return flags;
}

cli::Flags WithGlobalFlags(Options& options, cli::Flags own) {
  cli::Flags flags = GetGlobalFlags(options);
  for (auto& flag : own) flags.push_back(std::move(flag));
  return flags;
}

}  // namespace brimhaven::admin
