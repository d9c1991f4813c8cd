/*
 * Loads an environment's configuration or ends the process, so callers get a Config and need no
 * error path.
 */
#include "resource/unloadable_environment.h"

#include <utility>

#include "logging/stream_logger.h"
#include "resource/environment.h"

namespace brimhaven::resource {

void ExitUnloadableEnvironment(const Error& err) { logging::ProcessLogger::Fatal({err}); }

Config ConfigForEnvironmentOrExit(std::string_view env) {
  auto document = GetConfigForEnvironment(env);
  // This call does not return, so the dereference below is reached only with a loaded document.
  if (!document.ok()) ExitUnloadableEnvironment(document.error());
  return std::move(*document);
}

}  // namespace brimhaven::resource
