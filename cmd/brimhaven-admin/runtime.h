#pragma once

#include <functional>

#include "cmd/brimhaven-admin/options.h"
#include "cmd/brimhaven-admin/output.h"
#include "cmd/brimhaven-cli/command.h"
#include "core/error.h"

namespace brimhaven::manager {
class Manager;
}

namespace brimhaven::admin {

// What the handlers share: the global flag values and the way to get a manager. The manager
// lives until the process ends; a command ends with its background tasks still running.
struct Runtime {
  Options options;
  std::function<manager::Manager&()> buildManager;
};

using AdminHandler = Error (*)(cli::Context&, Runtime&);

// A parser handler that runs `handler` with `runtime`, which must outlive it. A failure is
// reported as one line.
inline cli::Handler Bind(Runtime& runtime, AdminHandler handler) {
  return [&runtime, handler](cli::Context& context) {
    Error err = handler(context, runtime);
    return err.ok() ? err : Error::Wrap(err, OneLine(err.message()));
  };
}

}  // namespace brimhaven::admin
