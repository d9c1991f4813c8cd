/*
 * Builds the flag list that a command definition starts from, binding the global flags to fields
 * of the caller's Options. The flags keep pointers into that object, so it must outlive every
 * command built from them.
 */
#include "cmd/brimhaven-admin/global_flags.h"

#include "cmd/brimhaven-cli/flags.h"

namespace brimhaven::admin {

cli::Flags GetGlobalFlags(Options& options) {
  cli::Flags flags = cli::GetGlobalFlags(options.cli);
  // This program's own global flags, one per line.
  flags.push_back(
      cli::TextFlag({"proxy-url"},
                    "Send AWS requests through the HTTP proxy at `URL` for five minutes "
                    "after a direct request fails with a network error",
                    "BRIMHAVEN_PROXY_URL", "", &options.proxyURL));
  flags.push_back(cli::TextFlag({"pop"},
                                "Use `LABEL` to start the names of the proxy's statistics (default "
                                "unknownPop)",
                                "BRIMHAVEN_POP", "", &options.pop));
  return flags;
}

cli::Flags WithGlobalFlags(Options& options, cli::Flags own) {
  cli::Flags flags = GetGlobalFlags(options);
  // `own` is a by-value copy, so its flags can be moved out. Appending keeps the globals first.
  for (auto& flag : own) flags.push_back(std::move(flag));
  return flags;
}

}  // namespace brimhaven::admin
