#pragma once

#include <functional>

#include "cmd/brimhaven-admin/global_flags.h"
#include "cmd/brimhaven-admin/options.h"
#include "cmd/brimhaven-admin/output.h"
#include "cmd/common/command.h"
#include "core/error.h"
#include "core/format.h"

namespace brimhaven::manager {
class Manager;
}

namespace brimhaven::admin {

// What the handlers share: the global flag values, the way to get a manager and the way to end
// it. The manager lives until the process ends; once a command's handler returns, endManager
// runs its CleanUp (the metrics gathered are sent, the heartbeat makes its last report).
struct Runtime {
  Options options;
  std::function<manager::Manager&()> buildManager;
  std::function<void()> endManager;  // null, or nothing to do without a manager
};

using AdminHandler = Error (*)(cli::Context&, Runtime&);

// A parser handler that runs `handler` with `runtime`, which must outlive it, then ends the
// manager. A failure is reported as one line. A refused deprecated flag fails the command before
// the handler runs, so before any request.
inline cli::Handler Bind(Runtime& runtime, AdminHandler handler) {
  return [&runtime, handler](cli::Context& context) {
    if (auto refused = RefusedFlag(runtime.options)) {
      return Errorf(
          "The --%s flag is not accepted by brimhaven-admin: the tables, key and inventory come "
          "from --environment",
          *refused);
    }
    Error err = handler(context, runtime);
    if (runtime.endManager) runtime.endManager();
    return err.ok() ? err : Error::Wrap(err, OneLine(err.message()));
  };
}

}  // namespace brimhaven::admin
