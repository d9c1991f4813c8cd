#pragma once

#include <string>

namespace brimhaven::manager {

// A new random version-4 UUID (RFC 4122) in its canonical 36-character lower-case form.
std::string NewUUID();

}  // namespace brimhaven::manager
