#pragma once

#include <string_view>

namespace brimhaven::bininfo {

// The build's revision (for example "v0.2.6"), fixed when the program is built. The tool shows it
// as its version.
std::string_view Revision();

}  // namespace brimhaven::bininfo
