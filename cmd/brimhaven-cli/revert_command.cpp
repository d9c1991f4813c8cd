// "revert": makes an earlier version current again.
#include "cmd/brimhaven-cli/commands.h"
#include "core/format.h"
#include "manager/manager.h"

namespace brimhaven::cli {

Error BrimhavenRevert(Context& context, Runtime& runtime) {
  // Missing arguments are not refused here: an empty version fails to parse, and an empty name
  // is the manager's to refuse.
  const std::string name = context.Arg(0);
  const std::string versionText = context.Arg(1);
  auto version = ParseDecimalInt(versionText);
  if (!version) return Errorf("Version id must be an integer, got %v.", versionText);

  manager::Manager& manager = runtime.buildManager();
  return manager.Revert(name, *version);
}

}  // namespace brimhaven::cli
