#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/env.h"
#include "core/thread_safety.h"
#include "manager/secret.h"

namespace brimhaven::manager {

// What an enabled cache keeps and for how long.
struct CacheOptions {
  os::EnvPtr env{};  // its monotonic clock ages the entries and runs out the poll; null: real
  // An entry older than this is read again from the table; zero: entries do not age.
  std::chrono::nanoseconds maxAge{0};
  // Names found absent are kept up to these bounds (the oldest absence goes first), so that
  // reads of ever new missing names cannot grow the cache without end. The bytes are those of
  // the names.
  std::size_t maxAbsentNames = 10000;
  std::size_t maxAbsentBytes = 1 << 20;
};

// The local cache of decrypted records used by Get while the manager listens for update
// broadcasts. A disabled cache has no map: every lookup misses and stores do nothing. Entries
// live until an update drops them, or for CacheOptions::maxAge. It hands out the stored record
// itself; records are immutable once stored, so a caller that wants to change one works on a
// copy. Thread-safe.
//
// A reader that fills the cache brackets its table read with BeginRead and Store: the record is
// kept only when nothing made it stale meanwhile (an update of that name, a Suspend or a Resume),
// since an update that arrives while the read is in flight may already describe a newer value.
//
// While suspended (the listener cannot hear updates), and while the listener's poll is overdue
// (ServeUntil), the cache serves nothing: lookups miss and stores are refused, so every read goes
// to the table.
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
    PendingRead(cache* owner, std::string key, std::uint64_t generation, std::uint64_t epoch,
                std::chrono::steady_clock::time_point began);
    void Release();

    cache* owner_ = nullptr;
    std::string key_;
    std::uint64_t generation_ = 0;
    std::uint64_t epoch_ = 0;
    std::chrono::steady_clock::time_point began_;
  };

  // A disabled cache (no map).
  cache() = default;
  static std::shared_ptr<cache> Enabled(CacheOptions options = {});
  cache(const cache&) = delete;
  cache& operator=(const cache&) = delete;

  // The record stored for `key`; null when absent, stored as absent, too old, disabled,
  // suspended or overdue.
  std::shared_ptr<const Secret> Get(const std::string& key) const;
  // Stores `value` unconditionally (null records an absence, which Get reports as a miss);
  // nothing while suspended or overdue.
  void Set(const std::string& key, std::shared_ptr<const Secret> value);
  // Removes the entry and makes every read of `key` in flight stale.
  void Delete(const std::string& key);

  // Marks the start of a read of `key` whose result is meant for Store.
  PendingRead BeginRead(const std::string& key);
  // Stores `value` (null: an absence) when no Delete of its key, Suspend or Resume came after
  // BeginRead and the cache is neither suspended nor overdue; ends the read either way. True
  // when stored. The entry's age counts from BeginRead.
  bool Store(PendingRead read, std::shared_ptr<const Secret> value);

  // Drops every entry and serves nothing until Resume; reads in flight become stale.
  void Suspend();
  // Serves again, starting empty; reads begun before this (they may have missed updates) stay
  // stale.
  void Resume();
  // The listener's poll is due to answer by `deadline`: once it has passed, the cache serves
  // and keeps nothing (the listener may be deaf without knowing it yet). Nullopt: no poll is
  // outstanding, nothing runs out.
  void ServeUntil(std::optional<std::chrono::steady_clock::time_point> deadline);
  // The deadline of ServeUntil has passed.
  bool IsOverdue() const;

  bool IsEnabled() const { return enabled_; }
  bool IsSuspended() const;
  // Reads in flight (for tests: the bookkeeping of finished reads is let go).
  std::size_t PendingReads() const;
  // The names kept as absent.
  std::size_t AbsentNames() const;

 private:
  struct Entry {
    std::shared_ptr<const Secret> record;  // null: absent
    std::chrono::steady_clock::time_point stored;
    std::uint64_t absence = 0;  // of an absent entry: its place in absences_
  };
  // Per key with reads in flight: how many, and how often the key was made stale meanwhile.
  struct InFlight {
    std::size_t readers = 0;
    std::uint64_t generation = 0;
  };
  void EndRead(const PendingRead& read);
  std::chrono::steady_clock::time_point now() const;
  bool servingLocked(std::chrono::steady_clock::time_point now) const BRIMHAVEN_REQUIRES(mutex_);
  void putLocked(const std::string& key, std::shared_ptr<const Secret> value,
                 std::chrono::steady_clock::time_point stored) BRIMHAVEN_REQUIRES(mutex_);
  void forgetAbsencesLocked() BRIMHAVEN_REQUIRES(mutex_);
  // Drops every entry; reads in flight become stale.
  void clearLocked() BRIMHAVEN_REQUIRES(mutex_);

  CacheOptions options_;
  mutable Mutex mutex_;
  // Set once by Enabled, before the cache is shared.
  bool enabled_ = false;
  std::map<std::string, Entry> secretMap_ BRIMHAVEN_GUARDED_BY(mutex_);
  // The absences stored, oldest first, each with its number; one whose entry has been replaced
  // since (its number no longer the entry's) stays listed until it reaches the front, and counts
  // towards the bounds until then.
  std::deque<std::pair<std::uint64_t, std::string>> absences_ BRIMHAVEN_GUARDED_BY(mutex_);
  std::uint64_t next_absence_ BRIMHAVEN_GUARDED_BY(mutex_) = 0;
  std::size_t absentBytes_ BRIMHAVEN_GUARDED_BY(mutex_) = 0;
  std::map<std::string, InFlight> inFlight_ BRIMHAVEN_GUARDED_BY(mutex_);
  std::uint64_t epoch_ BRIMHAVEN_GUARDED_BY(mutex_) = 0;  // each Suspend and Resume
  bool suspended_ BRIMHAVEN_GUARDED_BY(mutex_) = false;
  std::optional<std::chrono::steady_clock::time_point> deadline_ BRIMHAVEN_GUARDED_BY(mutex_);
};

}  // namespace brimhaven::manager
