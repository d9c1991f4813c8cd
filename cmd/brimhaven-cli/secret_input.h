#pragma once

#include "cmd/common/command.h"
#include "core/result.h"
#include "core/secure_bytes.h"

namespace brimhaven::cli {

// A secret value read from standard input, as put, create NAME - and update NAME - take it: to
// its end, byte for byte, from a pipe or a file; from a terminal, the line typed, without its
// line break. When standard input is a character device the prompt "Listening on STDIN for
// secret value." goes to standard error first; when it is a terminal, what is typed is not
// echoed (the terminal's settings come back however the read ends).
Result<SecureBytes> ReadSecretValue(const Streams& streams);

}  // namespace brimhaven::cli
