#pragma once

#include <optional>
#include <string>

namespace brimhaven::bininfo {

// The service name: the module path of the program's main component, copied at start-up.
std::string ServiceName();

// The build description as JSON, computed now: the toolchain that built the program, the
// revision and the service name, in this order:
//   {"toolchain":"g++ 12.2.0","revision":"v0.2.6","svcname":"team/project/cmd/tool"}
std::string ProcInfoJSON();

// The published build description as the registry of diagnostic variables renders it now, or
// nothing when start-up has not published it (no MainComponent in the program).
std::optional<std::string> PublishedProcInfo();

// Start-up: publishes the build description under bininfo's own module path, then copies the
// service name from pkgpath. Runs once; pkgpath's start-up must have run before it.
void Start();

}  // namespace brimhaven::bininfo
