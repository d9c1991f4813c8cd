#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace brimhaven::diagnostics {

// Renders a variable's current value as one JSON value (an object, a number, a quoted text).
// Called on every read, so a variable always shows the state of the moment it is read.
using Render = std::function<std::string()>;

// The process-wide registry of named diagnostic variables: what a program publishes about itself
// (its build, its state) for operators and tools to read. Names are unique for the process's
// life; nothing is ever removed. Safe to use from several threads; a variable's Render runs
// outside the registry's lock, so it may itself read the registry.

// Publishes `render` under `name`. Fails, publishing nothing, when the name is empty or taken.
Error Publish(std::string name, Render render);

// The JSON of the variable `name` as it renders now, or nothing when no such variable exists.
std::optional<std::string> Read(std::string_view name);

// Every variable's JSON as it renders now, by name in byte order.
std::map<std::string, std::string> ReadAll();

}  // namespace brimhaven::diagnostics
