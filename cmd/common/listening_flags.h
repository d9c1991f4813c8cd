#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "cmd/common/flag.h"
#include "cmd/common/options.h"
#include "core/result.h"

namespace brimhaven::cli {

// The flags of the programs that listen for updates (brimhaven-agent, exec --restart, watch).
//
// --poll-wait SECONDS: how long each receive of the update queue waits for a broadcast, 1 to 20
// (default 20: an idle listener makes three requests a minute, and hears an update as soon).
Flag PollWaitFlag(Options& options);
// --max-age DURATION: how long a cached value is served without a broadcast before it is read
// again from the table (default 15m; 0: for as long as no broadcast says otherwise), the bound
// of staleness when broadcasts are lost.
Flag MaxAgeFlag(Options& options);

// The flags' values as the manager takes them; an error names the flag and what it accepts.
struct ListeningSettings {
  std::int64_t waitTimeSeconds = 0;  // 0: the library's default
  std::chrono::nanoseconds maxAge{0};
};
Result<ListeningSettings> ReadListeningFlags(const Options& options);

// A duration as the flags take it: a sequence of decimal numbers, each with a unit ("ms", "s",
// "m", "h"), such as "90s", "15m" or "1h30m", or a bare "0". Nullopt for anything else,
// negative or beyond a hundred years.
std::optional<std::chrono::nanoseconds> ParseFlagDuration(std::string_view text);

}  // namespace brimhaven::cli
