#include "cmd/brimhaven-admin/global_flags.h"

#include "cmd/common/global_flags.h"

namespace brimhaven::admin {

namespace {

// The tool accepts its deprecated flags and ignores them, which is harmless for its reads but
// would let `delete -t some-table` or `create-tables -t ...` act on the environment's tables
// while the operator believes otherwise. Here they stay defined, so that the refusal is one
// clear line instead of a parse complaint, and are refused before any request.
void MarkRefused(cli::Flags& flags, Options& options) {
  for (auto& flag : flags) {
    bool* given = nullptr;
    if (flag.name() == "table-name") given = &options.tableNameGiven;
    if (flag.name() == "inventory-role") given = &options.inventoryRoleGiven;
    if (flag.name() == "inventory-url") given = &options.inventoryURLGiven;
    if (!given) continue;
    flag.usage = "Not accepted (brimhaven ignores it) - use environment";
    flag.default_value.clear();
    flag.text_target = nullptr;
    flag.given_target = given;
  }
}

}  // namespace

cli::Flags GetGlobalFlags(Options& options) {
  cli::Flags flags = cli::GetGlobalFlags(options.cli);
  MarkRefused(flags, options);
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

std::optional<std::string> RefusedFlag(const Options& options) {
  if (options.tableNameGiven) return "table-name";
  if (options.inventoryRoleGiven) return "inventory-role";
  if (options.inventoryURLGiven) return "inventory-url";
  return std::nullopt;
}

cli::Flags WithGlobalFlags(Options& options, cli::Flags own) {
  cli::Flags flags = GetGlobalFlags(options);
  // `own` is a by-value copy, so its flags can be moved out. Appending keeps the globals first.
  for (auto& flag : own) flags.push_back(std::move(flag));
  return flags;
}

}  // namespace brimhaven::admin
