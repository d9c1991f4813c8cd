#pragma once

#include <string_view>

#include "core/error.h"
#include "resource/config.h"

namespace brimhaven::resource {

// The one rule for an environment whose configuration cannot be loaded while a manager, its
// queue or its heartbeat is being constructed: nothing they do can work without it, so the
// process ends. The standard process logger writes the error's text on one dated line to
// standard error, and the status is 1.
[[noreturn]] void ExitUnloadableEnvironment(const Error& err);

// The environment's document (GetConfigForEnvironment), or the end of the process by
// ExitUnloadableEnvironment when it cannot be loaded.
Config ConfigForEnvironmentOrExit(std::string_view env);

}  // namespace brimhaven::resource
