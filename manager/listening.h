#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "internal/secret/changeset.h"

namespace brimhaven::manager {

// What an update callback receives: the one name a broadcast named and its new "updated_at".
using SecretChangeset = secret::SecretChangeset;
// Runs on the listening thread; must not throw.
using SecretUpdateCallback = std::function<void(const SecretChangeset&)>;
// Hears every update, whatever the name (an operator's view of the broadcasts). Runs on the
// listening thread; must not throw.
using AnySecretUpdateCallback =
    std::function<void(const std::string& secretName, std::int64_t updatedAt)>;

// What a program that serves reads from the cache reports about it (health checks, metrics).
// Counts run from construction. Any thread; each field is read on its own, so two fields may
// come from moments a few instructions apart.
struct ListeningStatus {
  // ListenForUpdates succeeded and no stop came since.
  bool listening = false;
  // The last poll of the update queue failed: broadcasts cannot be heard, so the cache serves
  // nothing (every Get reads the table) until a poll works again.
  bool blind = false;
  std::uint64_t failedPolls = 0;
  std::uint64_t updatesHeard = 0;  // broadcasts received; each drops its name from the cache
  std::uint64_t cacheHits = 0;     // Gets answered from the cache
  std::uint64_t cacheMisses = 0;   // Gets that read the table while the cache was enabled
};

}  // namespace brimhaven::manager
