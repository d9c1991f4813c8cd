#pragma once

#include <cstdint>
#include <string>

namespace brimhaven::cli {

// The values that flags store into. The parser fills them before a handler runs; handlers only
// read them. The integer flags `version` and `autogenerate` have no field: handlers read them by
// name from the command's context.
struct Options {
  std::string profile;           // --profile, -p
  std::string roleARN;           // --role-arn, -r
  std::string environment;       // --environment, -e
  bool noNewLine = false;        // -n
  std::int64_t secretClass = 0;  // --class, -c; 0 means not given
  bool doNotBroadcast = false;   // --doNotBroadcast, --dnb
  bool noCache = false;          // --no-cache, $BRIMHAVEN_NO_CACHE (get, export, exec)
  // The programs that listen for updates (cmd/common/listening_flags.h); the others leave them.
  std::int64_t pollWait = 0;  // --poll-wait; 0: the library's default
  std::string maxAge;         // --max-age; empty: no maximum age
};

}  // namespace brimhaven::cli
