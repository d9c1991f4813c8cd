#pragma once

#include "cmd/common/options.h"

namespace brimhaven::admin {

// The values that the global flags store into, filled by the parser before a handler runs.
// Commands read their own flags by name from their context.
struct Options {
  // --role-arn, --profile, --environment: read as the brimhaven tool reads them.
  cli::Options cli;
  // --proxy-url, --pop: this program's own, for its manager's proxy fallback.
  std::string proxyURL;
  std::string pop;
  // The brimhaven tool's deprecated flags that this program refuses (see RefusedFlag), each
  // true when given on the command line.
  bool tableNameGiven = false;
  bool inventoryRoleGiven = false;
  bool inventoryURLGiven = false;
};

}  // namespace brimhaven::admin
