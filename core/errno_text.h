#pragma once

#include <string>

namespace brimhaven {

// The system's text for an errno value ("No such file or directory"): the one place that turns
// errno into words, so that every message says it the same way. Thread-safe, unlike strerror.
std::string ErrnoText(int error);

}  // namespace brimhaven
