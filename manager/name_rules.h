#pragma once

#include <string_view>

#include "core/error.h"

namespace brimhaven::manager {

// Refuses, as an InputValidationError, a name for a new secret that the tables cannot store or
// that listings would print falsely:
// - the empty name: "invalid input, Secret name cannot be empty";
// - a name beginning with "/": its namespace (the part before the first "/") is empty, and an
//   empty namespace is stored as NULL, which DynamoDB refuses as a key of the namespace_name
//   index and of the namespaces table;
// - a name holding a control character: a C0 control (bytes 0x00-0x1F), DEL (0x7F) or a C1
//   control (U+0080-U+009F). Such a name would be printed by every listing, where a line break
//   fakes an entry and an escape sequence drives the reader's terminal. The message names the
//   offending byte offset and code, never the name.
Error CheckNewSecretName(std::string_view name);

// False for a name no write can have stored (empty, or beginning with "/"): reads of it find
// nothing without asking the tables, which would refuse the empty name outright.
bool IsStorableName(std::string_view name);

}  // namespace brimhaven::manager
