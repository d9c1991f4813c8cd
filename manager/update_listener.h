#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "closer/closer.h"
#include "core/env.h"
#include "core/result.h"
#include "core/thread_safety.h"
#include "logging/logger.h"
#include "manager/cache.h"
#include "manager/listening.h"
#include "queue/queuer.h"

namespace brimhaven::manager {

// What an UpdateListener is built from.
struct UpdateListenerOptions {
  // The update queue; null: starting fails with "manager: no update queue".
  queue::QueuerPtr queue{};
  logging::LoggerPtr logger{};  // never null
  // The clock and sleeps of the pauses after failed polls, and the clock of the hung-poll rule
  // and of the cache's ages; null: the real ones.
  os::EnvPtr env{};
  // What the cache keeps while listening (its env: the one above).
  CacheOptions cache{};
};

// Update listening: the update queue, the cache of Get, the callbacks, the listening thread with
// its pauses after failed polls, and the replacement of a lost queue. The manager owns one and
// hands its listening operations to it (their contracts are the manager's, manager/manager.h).
//
// While listening, a background thread polls the queue: each broadcast drops its name from the
// cache and runs the callbacks. A failed poll, or one that has not answered kPollGrace past the
// queue's wait, makes the listener blind at once: the cache serves nothing until a poll works
// again, and then starts empty, and every registered name's callbacks run (anything may have
// changed meanwhile). A reset from the broadcaster empties the cache and runs them the same way.
// With a maximum age for the cache, they also run once every maximum age, so that whoever acts
// on values (exec --restart) reads them again although no broadcast came.
//
// Thread-safe. The listening thread holds the listener only for one pass at a time, so a
// listener dropped while listening ends its thread at the next pass; Close (and the destructor)
// end it at once.
class UpdateListener : public std::enable_shared_from_this<UpdateListener> {
 public:
  // How long past the queue's wait a poll may take to answer before the listener counts itself
  // blind (and gives the poll up): time for a slow network, far below what a reader notices.
  static constexpr std::chrono::seconds kPollGrace{5};

  static std::shared_ptr<UpdateListener> New(UpdateListenerOptions options);
  ~UpdateListener();
  UpdateListener(const UpdateListener&) = delete;
  UpdateListener& operator=(const UpdateListener&) = delete;

  Error Start();
  Error Stop();
  void RegisterSecretUpdateCallback(const std::string& secretName, SecretUpdateCallback callback);
  void RegisterAnySecretUpdateCallback(AnySecretUpdateCallback callback);
  ListeningStatus State() const;

  // Ends the listening thread without deleting the queue (the owner goes away): it is joined,
  // or handed over to the process when Close runs on it (a callback dropped the last owner).
  void Close();

  // What Get serves: the cached record for `name` (counted as a hit), or null when the table
  // must be read (counted as a miss while the cache is on). `*cache` is then the cache to bracket
  // that read with (BeginRead, Store).
  std::shared_ptr<const Secret> Lookup(const std::string& name, std::shared_ptr<cache>* cache);
  // The cached record for `name` (counted as a hit), or null with nothing counted: the Lookup
  // of the Get that follows counts its miss.
  std::shared_ptr<const Secret> LookupCached(const std::string& name);
  // A write removed the name: drops it from the cache.
  void Forget(const std::string& name);

  // The cache in use. Replaced as a whole (listening enables it, stopping disables it); readers
  // take the reference and then work with that object only.
  std::shared_ptr<cache> CurrentCache() const;
  void ReplaceCache(std::shared_ptr<cache> next);

 private:
  explicit UpdateListener(UpdateListenerOptions options);

  // What one poll brought.
  struct Pass {
    Error err;                            // of the poll, or of the message it brought
    bool pollFailed = false;              // the queue could not be read
    bool late = false;                    // it answered, but past its deadline
    std::optional<queue::Secret> update;  // a usable message
  };

  static void Loop(std::weak_ptr<UpdateListener> self, std::stop_token stop, os::EnvPtr env,
                   std::chrono::steady_clock::time_point started);
  // One poll, cancelled by a stop and given up kPollGrace past the queue's wait.
  Pass poll();
  // The update's work: its name leaves the cache and its callbacks run; a reset empties the
  // cache and runs every name's callbacks.
  Error handle(const queue::Secret& update);
  // Sets up a new queue in place of one that no longer exists, unless listening was stopped.
  void replaceLostQueue();
  // Ends the poll under way, if any.
  void cancelPass();
  void runCallbacks(const std::string& secretName, std::int64_t updatedAt);
  // The callbacks of every registered name, each with a change set naming them all.
  void runEveryCallback();

  const queue::QueuerPtr queue_;
  const logging::LoggerPtr logger_;
  const os::EnvPtr env_;
  const CacheOptions cache_options_;

  mutable Mutex cache_lock_;
  std::shared_ptr<cache> cache_ BRIMHAVEN_GUARDED_BY(cache_lock_);

  // Given by Stop and Close, so that a pause of the listening thread ends at once.
  std::stop_source stop_;
  Mutex callbacks_lock_;
  std::map<std::string, std::vector<SecretUpdateCallback>> callbacks_
      BRIMHAVEN_GUARDED_BY(callbacks_lock_);
  std::vector<AnySecretUpdateCallback> any_callbacks_ BRIMHAVEN_GUARDED_BY(callbacks_lock_);
  // Start and stop are serialised by listen_lock_, which they hold across their queue calls so
  // that a stop never runs in the middle of a setup. Get never takes it.
  Mutex listen_lock_;
  bool queue_deleted_ BRIMHAVEN_GUARDED_BY(listen_lock_) = false;
  std::thread thread_ BRIMHAVEN_GUARDED_BY(listen_lock_);
  // The context of the poll under way, which Stop and Close end.
  Mutex pass_lock_;
  std::shared_ptr<closer::Closer> pass_ BRIMHAVEN_GUARDED_BY(pass_lock_);

  // ListeningStatus's fields, written where they happen.
  std::atomic<bool> listening_{false};
  std::atomic<bool> blind_{false};
  std::atomic<std::uint64_t> failed_polls_{0};
  std::atomic<std::uint64_t> updates_heard_{0};
  std::atomic<std::uint64_t> cache_hits_{0};
  std::atomic<std::uint64_t> cache_misses_{0};
};

}  // namespace brimhaven::manager
