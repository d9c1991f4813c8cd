#pragma once

#include <string>
#include <utility>

namespace brimhaven::pkgpath {

// The module path of the function `skip` marked frames above the caller of Caller (0: the caller
// itself, whose frame must be marked, see ScopedFrame), and whether a useful path was found: false
// when there is no such frame, or when the path is "main" (the program's main component before
// start-up has derived its path).
std::pair<std::string, bool> Caller(int skip);

// The module path of the program's main component: "main" until Start has derived it.
std::string MainPath();

// Start-up: derives MainPath from the source file of the outermost marked frame that runs the
// main component's start-up code (function "main.init"), "." when there is none. Runs before
// the program's main code, through bininfo::MainComponent.
void Start();

}  // namespace brimhaven::pkgpath
