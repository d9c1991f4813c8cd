/*
 * Keeps a process-wide map from names to render functions behind one mutex. Publish adds to it,
 * while Read and ReadAll copy the functions out under the lock and call them after releasing it. A
 * slow render therefore does not block other threads.
 */
#include "core/diagnostic_vars.h"

#include <mutex>
#include <utility>
#include <vector>

#include "core/format.h"

namespace brimhaven::diagnostics {

namespace {

struct Registry {
  std::mutex mutex;
  // The transparent comparison lets Read look up a string_view without building a string.
  std::map<std::string, Render, std::less<>> variables;
};

// Never destroyed: a background thread may still read a variable while the process exits.
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

Error Publish(std::string name, Render render) {
  if (name.empty()) return Error::New("diagnostic variable: empty name");
  // An empty std::function would throw when a reader called it.
  if (!render) return Error::New(Sprintf("diagnostic variable %s: nothing to render", name));
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  // Checked under the same lock as the insertion, so of two threads publishing one name exactly
  // one succeeds.
  if (registry.variables.contains(name)) {
    return Error::New(Sprintf("diagnostic variable %s: the name is taken", name));
  }
  registry.variables.emplace(std::move(name), std::move(render));
  return {};
}

std::optional<std::string> Read(std::string_view name) {
  Render render;
  {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    auto found = registry.variables.find(name);
    if (found == registry.variables.end()) return std::nullopt;
    // Copied because calling it here would deadlock if it read the registry: the mutex is not
    // recursive.
    render = found->second;
  }
  return render();
}

std::map<std::string, std::string> ReadAll() {
  std::vector<std::pair<std::string, Render>> variables;
  {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    variables.assign(registry.variables.begin(), registry.variables.end());
  }
  std::map<std::string, std::string> rendered;
  for (auto& [name, render] : variables) rendered.emplace(name, render());
  return rendered;
}

}  // namespace brimhaven::diagnostics
