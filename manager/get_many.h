#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/export.h"
#include "core/result.h"
#include "manager/manager.h"

namespace brimhaven::manager {

struct GetManyOptions {
  // Reads in flight at once. Each holds a connection of its own to DynamoDB and to KMS while it
  // runs; 0 counts as 1.
  std::size_t concurrency = 16;
};

// The latest version in clear of each of `names`, as Manager::Get gives it, read in parallel:
// at most `options.concurrency` at once, on threads of this call (none when there is one name).
// The results are in the order of `names`, one for each (a missing secret: a null record); a name
// given twice is read once and its result given at both places. Every read runs to its end,
// whatever the others' outcome. Each read is measured and reported to the inventory as its own
// Get. Returns once every read has finished.
BRIMHAVEN_EXPORT std::vector<Result<std::shared_ptr<const Secret>>> GetMany(
    Manager& manager, const std::vector<std::string>& names, GetManyOptions options = {});

}  // namespace brimhaven::manager
