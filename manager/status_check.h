#pragma once

#include <ctime>
#include <string>

namespace brimhaven::manager {

// The key health check's "timestamp" context value: `now` in local time, RFC 1123 with a numeric
// zone offset ("Tue, 05 Mar 2019 14:07:09 +0100"), English names whatever the locale.
std::string StatusCheckTimestamp(std::time_t now);

}  // namespace brimhaven::manager
