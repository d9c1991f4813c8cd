// "copy": stores a secret's current value under a second name.
#include "cmd/brimhaven-cli/commands.h"
#include "cmd/common/stream_io.h"
#include "core/format.h"
#include "manager/manager.h"

namespace brimhaven::cli {

Error BrimhavenCopy(Context& context, Runtime& runtime) {
  // Checked before the manager is built, so a missing name costs no set-up; arguments after the
  // second are ignored.
  if (context.Args().size() < 2) return Error::New("Requires two secret names");
  const std::string source = context.Arg(0);
  const std::string destination = context.Arg(1);

  manager::Manager& manager = runtime.buildManager();
  if (auto err = manager.Copy(source, destination); !err.ok()) return err;
  // The copy has already succeeded here, so an error from this write means only that the
  // confirmation was not fully written.
  return WriteAll(context.streams().out, Sprintf("Copied secret %s to %s\n", source, destination),
                  "standard output");
}

}  // namespace brimhaven::cli
