#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace brimhaven::manager {
class Secret;
}

namespace brimhaven::admin {

// A message as one line: the line breaks inside (an AWS error's "\n\tstatus code: ...") become
// ", ", so that every failure is exactly one line on standard error.
std::string OneLine(std::string_view message);

// Each text on its own line, written and flushed as a whole.
Error PrintLines(std::FILE* out, const std::vector<std::string>& lines);

// Sealed records: their names one per line, or one JSON array of their records in the form
// get-encrypted prints (tab-indented, nothing decrypted).
Error PrintSecrets(std::FILE* out, const std::vector<manager::Secret>& secrets, bool json);

}  // namespace brimhaven::admin
