// "get-versions": prints the update times of a secret's newest versions.
#include "cmd/brimhaven-cli/commands.h"
#include "cmd/common/stream_io.h"
#include "core/format.h"
#include "manager/manager.h"

namespace brimhaven::cli {

namespace {
// Only the first page is shown; the versions it lists are the ids "get --version" and
// "revert" take.
constexpr std::int64_t kVersionsShown = 10;
}  // namespace

Error BrimhavenGetVersions(Context& context, Runtime& runtime) {
  if (context.Args().empty()) return Error::New("Missing secret name");
  const std::string name = context.Arg(0);

  manager::Manager& manager = runtime.buildManager();
  auto page = manager.GetVersionsEncrypted(name, kVersionsShown, 0);
  if (!page.ok()) return page.error();
  if (page->Secrets.empty()) return Errorf("Secret '%s' not found.", name);

  std::string text;
  for (const auto& secret : page->Secrets) text += Sprintf("%d\n", secret.UpdatedAt);
  return WriteAll(context.streams().out, text, "standard output");
}

}  // namespace brimhaven::cli
