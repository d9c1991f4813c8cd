#pragma once

#include <cstdint>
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
//
// A reader that fills the cache brackets its table read with BeginRead and Store: the record is
// kept only when nothing made it stale meanwhile (an update of that name, a Suspend or a Resume),
// since an update that arrives while the read is in flight may already describe a newer value.
//
// While suspended (the listener cannot hear updates) the cache holds nothing: lookups miss and
// stores are refused, so every read goes to the table.
class cache {
 public:
  // One read in flight, from BeginRead to Store (or to its destruction, when the read failed).
  // Move-only; it refers to its cache, which must outlive it.
  class PendingRead {
   public:
    PendingRead() = default;
    PendingRead(PendingRead&& other) noexcept;
    PendingRead& operator=(PendingRead&& other) noexcept;
    PendingRead(const PendingRead&) = delete;
    PendingRead& operator=(const PendingRead&) = delete;
    ~PendingRead();

   private:
    friend class cache;
    PendingRead(cache* owner, std::string key, std::uint64_t generation, std::uint64_t epoch);
    void Release();

    cache* owner_ = nullptr;
    std::string key_;
    std::uint64_t generation_ = 0;
    std::uint64_t epoch_ = 0;
  };

  // A disabled cache (no map).
  cache() = default;
  static std::shared_ptr<cache> Enabled();
  cache(const cache&) = delete;
  cache& operator=(const cache&) = delete;

  // The record stored for `key`; null when absent, stored as absent, disabled or suspended.
  std::shared_ptr<const Secret> Get(const std::string& key) const;
  // Stores `value` unconditionally (null records an absence, which Get reports as a miss);
  // nothing while suspended.
  void Set(const std::string& key, std::shared_ptr<const Secret> value);
  // Removes the entry and makes every read of `key` in flight stale.
  void Delete(const std::string& key);

  // Marks the start of a read of `key` whose result is meant for Store.
  PendingRead BeginRead(const std::string& key);
  // Stores `value` (null: an absence) when no Delete of its key, Suspend or Resume came after
  // BeginRead and the cache is not suspended; ends the read either way. True when stored.
  bool Store(PendingRead read, std::shared_ptr<const Secret> value);

  // Drops every entry and serves nothing until Resume; reads in flight become stale.
  void Suspend();
  // Serves again, starting empty; reads begun before this (they may have missed updates) stay
  // stale.
  void Resume();

  bool IsEnabled() const { return secretMap_.has_value(); }
  bool IsSuspended() const;
  // Reads in flight (for tests: the bookkeeping of finished reads is let go).
  std::size_t PendingReads() const;

 private:
  // Per key with reads in flight: how many, and how often the key was made stale meanwhile.
  struct InFlight {
    std::size_t readers = 0;
    std::uint64_t generation = 0;
  };
  void EndRead(const PendingRead& read);

  mutable std::mutex mutex_;
  // Set once at construction; its entries are guarded by mutex_.
  std::optional<std::map<std::string, std::shared_ptr<const Secret>>> secretMap_;
  std::map<std::string, InFlight> inFlight_;  // guarded by mutex_
  std::uint64_t epoch_ = 0;                   // each Suspend and Resume; guarded by mutex_
  bool suspended_ = false;                    // guarded by mutex_
};

}  // namespace brimhaven::manager
