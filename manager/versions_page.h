#pragma once

#include <cstdint>
#include <vector>

#include "manager/secret.h"

namespace brimhaven::manager {

// One page of a secret's versions, newest first, still sealed; tombstoned versions left out.
struct VersionsPage {
  std::vector<Secret> Secrets;
  std::int64_t Limit = 0;      // the page size asked for
  std::int64_t NextKey = 0;    // pass as offsetKey for the next page; 0 when nothing follows
  std::int64_t OffsetKey = 0;  // the offsetKey this page was asked with
};

}  // namespace brimhaven::manager
