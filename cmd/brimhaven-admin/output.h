#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/common/one_line.h"
#include "core/error.h"

namespace brimhaven::manager {
class Secret;
}

namespace brimhaven::admin {

// One-line messages and escaped names, as every program prints them.
using cli::EscapeName;
using cli::OneLine;

// Each text on its own line, written and flushed as a whole.
Error PrintLines(std::FILE* out, const std::vector<std::string>& lines);

// Names, escaped, one per line.
Error PrintNames(std::FILE* out, const std::vector<std::string>& names);

// Sealed records: their names one per line (escaped), or one JSON array of their records in the
// form get-encrypted prints (tab-indented, nothing decrypted).
Error PrintSecrets(std::FILE* out, const std::vector<manager::Secret>& secrets, bool json);

}  // namespace brimhaven::admin
