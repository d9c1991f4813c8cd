#pragma once

#include <string>

#include "core/result.h"

namespace brimhaven {

// A new random version-4 UUID (RFC 4122) in its canonical 36-character lower-case form, from the
// kernel's random source. Fails only when that source cannot be read.
Result<std::string> NewUUID();

}  // namespace brimhaven
