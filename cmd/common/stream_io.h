#pragma once

#include <cstddef>
#include <cstdio>
#include <limits>
#include <string_view>

#include "core/error.h"
#include "core/result.h"
#include "core/secure_bytes.h"

namespace brimhaven::cli {

// Writes every byte and flushes. The error's text names the stream and the system's reason
// ("write standard output: No space left on device").
Error WriteAll(std::FILE* stream, std::string_view bytes, std::string_view stream_name);

// True when `in` is a character device (an interactive terminal, /dev/null) or its status
// cannot be obtained.
bool IsCharacterDeviceOrUnknown(std::FILE* in);

// Reads `in` to its end, unchanged. Reads the descriptor directly when there is one, so that no
// copy of the bytes stays behind in a stream buffer; the bytes are wiped when freed. Stops with
// an error once more than `limit` bytes arrive, so that memory stays bounded whatever is piped
// in ("read standard input: more than %d bytes, which no secret can hold"). Errors name the
// input as `source` and what the limit protects as `holder`, so that a file read through here is
// not reported as standard input.
struct ReadSource {
  std::string_view source = "standard input";
  std::string_view holder = "no secret";
};
Result<SecureBytes> ReadToEnd(std::FILE* in,
                              std::size_t limit = std::numeric_limits<std::size_t>::max(),
                              ReadSource names = {});

// As ReadToEnd, up to the first line break: the bytes before it, without it (all of them when the
// input ends first). Bytes after the break in the same read are wiped and dropped; on a terminal
// in its usual line mode one read never goes past the end of a line.
Result<SecureBytes> ReadLine(std::FILE* in,
                             std::size_t limit = std::numeric_limits<std::size_t>::max());

}  // namespace brimhaven::cli
