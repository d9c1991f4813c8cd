#pragma once

#include <string>
#include <string_view>

namespace brimhaven::pkgpath {

// The import path of a source file, from the path it was built from:
// - a relative path gives its directory part ("." when it has none);
// - an absolute path gives the elements after its last "src" element, without the file name
//   (/build/src/team/project/cmd/tool/entry gives team/project/cmd/tool), or "main" when it has
//   no "src" element at all.
std::string ImportPath(std::string_view file);

// The module path of a qualified function name ("<module path>.<local name>"): the local name is
// cut off at the first "." after the last "/" or "\", and a vendored path keeps only what follows
// its last "/vendor/". "main" (a function of the program's main component) stays "main".
std::string FunctionPath(std::string_view qualified_name);

}  // namespace brimhaven::pkgpath
