#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "manager/secret.h"

namespace brimhaven::manager {

// The local cache of decrypted records used by Get while the manager listens for update
// broadcasts. A disabled cache has no map: every lookup misses and stores do nothing. Entries
// never expire. It hands out the stored record itself; records are immutable once stored, so a
// caller that wants to change one works on a copy. Thread-safe.
class cache {
 public:
  // A disabled cache (no map).
  cache() = default;
  static std::shared_ptr<cache> Enabled();

  // The record stored for `key`; null when absent, stored as absent, or disabled.
  std::shared_ptr<const Secret> Get(const std::string& key) const;
  // Stores `value` (null records an absence, which Get reports as a miss).
  void Set(const std::string& key, std::shared_ptr<const Secret> value);
  void Delete(const std::string& key);

  bool IsEnabled() const { return secretMap_.has_value(); }

 private:
  mutable std::mutex mutex_;
  // Set once at construction; its entries are guarded by mutex_.
  std::optional<std::map<std::string, std::shared_ptr<const Secret>>> secretMap_;
};

}  // namespace brimhaven::manager
