#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace brimhaven::aws {

// Raw bytes of a blob member; base64 on the wire.
using Blob = std::vector<std::uint8_t>;
// A timestamp member: epoch seconds in JSON protocols, ISO-8601 in query and XML.
using Timestamp = std::chrono::system_clock::time_point;

inline Blob ToBlob(std::string_view bytes) { return Blob(bytes.begin(), bytes.end()); }
inline std::string BlobToString(const Blob& blob) { return std::string(blob.begin(), blob.end()); }

}  // namespace brimhaven::aws
