#pragma once

#include <string_view>

#include "core/error.h"

namespace brimhaven::manager {

// Refuses, as an InputValidationError, a name for a new secret that holds a control character:
// a C0 control (bytes 0x00-0x1F), DEL (0x7F) or a C1 control (U+0080-U+009F). Such a name would
// be printed by every listing, where a line break fakes an entry and an escape sequence drives
// the reader's terminal. The message names the offending byte offset and code, never the name.
Error CheckNewSecretName(std::string_view name);

}  // namespace brimhaven::manager
