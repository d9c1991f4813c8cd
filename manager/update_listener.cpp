// Update listening: the listening thread, its passes, the callbacks and start/stop.
#include "manager/update_listener.h"

#include <random>

#include "closer/closer.h"
#include "core/parse_int.h"
#include "manager/poll_backoff.h"
#include "queue/errors.h"

namespace brimhaven::manager {

std::shared_ptr<UpdateListener> UpdateListener::New(UpdateListenerOptions options) {
  return std::shared_ptr<UpdateListener>(new UpdateListener(std::move(options)));
}

UpdateListener::UpdateListener(UpdateListenerOptions options)
    : queue_(std::move(options.queue)),
      logger_(std::move(options.logger)),
      env_(os::EnvOrReal(std::move(options.env))),
      cache_options_([&] {
        CacheOptions c = std::move(options.cache);
        if (!c.env) c.env = env_;
        return c;
      }()),
      cache_(std::make_shared<cache>()) {}  // disabled until listening starts

UpdateListener::~UpdateListener() { Close(); }

void UpdateListener::Close() {
  std::thread listener;
  {
    MutexLock lock(listen_lock_);
    stop_.request_stop();
    listener = std::move(thread_);
  }
  cancelPass();
  // The loop holds the listener during a pass, so when this runs elsewhere it is between passes
  // (or in a pause after a failed poll, which the stop above cuts short) and ends at once; when
  // it runs on the loop's own thread (a callback dropped the last owner), the thread ends right
  // after.
  if (!listener.joinable()) return;
  if (listener.get_id() == std::this_thread::get_id()) {
    listener.detach();
  } else {
    listener.join();
  }
}

Error UpdateListener::Start() {
  MutexLock lock(listen_lock_);
  if (stop_.stop_requested()) {
    return Error::New("manager: update listening has been stopped; a manager listens only once");
  }
  if (thread_.joinable()) return Error::New("manager: already listening for updates");
  if (!queue_) return Error::New("manager: no update queue");
  ReplaceCache(cache::Enabled(cache_options_));
  if (Error err = queue_->Setup(); !err.ok()) return err;
  thread_ = std::thread(Loop, weak_from_this(), stop_.get_token(), env_, env_->Monotonic());
  listening_ = true;
  return Error();
}

Error UpdateListener::Stop() {
  MutexLock lock(listen_lock_);
  ReplaceCache(std::make_shared<cache>());
  stop_.request_stop();
  // A long poll would hold the listening thread (and the queue) for up to its wait.
  cancelPass();
  listening_ = false;
  if (!queue_ || queue_deleted_) return Error();
  Error err = queue_->Delete();
  queue_deleted_ = err.ok();
  return err;
}

void UpdateListener::RegisterSecretUpdateCallback(const std::string& secretName,
                                                  SecretUpdateCallback callback) {
  MutexLock lock(callbacks_lock_);
  callbacks_[secretName].push_back(std::move(callback));
}

void UpdateListener::RegisterAnySecretUpdateCallback(AnySecretUpdateCallback callback) {
  MutexLock lock(callbacks_lock_);
  any_callbacks_.push_back(std::move(callback));
}

ListeningStatus UpdateListener::State() const {
  ListeningStatus status;
  status.listening = listening_;
  status.blind = blind_ || CurrentCache()->IsOverdue();
  status.failedPolls = failed_polls_;
  status.updatesHeard = updates_heard_;
  status.cacheHits = cache_hits_;
  status.cacheMisses = cache_misses_;
  return status;
}

std::shared_ptr<const Secret> UpdateListener::Lookup(const std::string& name,
                                                     std::shared_ptr<cache>* into) {
  std::shared_ptr<cache> c = CurrentCache();
  if (auto cached = c->Get(name)) {
    ++cache_hits_;
    return cached;
  }
  if (c->IsEnabled()) ++cache_misses_;
  *into = std::move(c);
  return nullptr;
}

std::shared_ptr<const Secret> UpdateListener::LookupCached(const std::string& name) {
  std::shared_ptr<const Secret> cached = CurrentCache()->Get(name);
  if (cached) ++cache_hits_;
  return cached;
}

void UpdateListener::Forget(const std::string& name) { CurrentCache()->Delete(name); }

std::shared_ptr<cache> UpdateListener::CurrentCache() const {
  MutexLock lock(cache_lock_);
  return cache_;
}

void UpdateListener::ReplaceCache(std::shared_ptr<cache> next) {
  MutexLock lock(cache_lock_);
  cache_ = std::move(next);
}

void UpdateListener::cancelPass() {
  MutexLock lock(pass_lock_);
  if (pass_) (void)pass_->Close();
}

// The listening thread holds the listener only for one pass at a time: a listener dropped
// without a stop ends the loop at the next pass. Pauses are taken without it.
void UpdateListener::Loop(std::weak_ptr<UpdateListener> self, std::stop_token stop, os::EnvPtr env,
                          std::chrono::steady_clock::time_point started) {
  PollBackoff backoff(std::random_device{}());
  // Whether the listener has been blind since the last working poll: the cache serves nothing
  // meanwhile, and the first working poll starts it over.
  bool deaf = false;
  // When the callbacks last heard that anything may have changed (for the maximum age).
  auto toldEverything = started;
  while (!stop.stop_requested()) {
    std::chrono::milliseconds pause{0};
    {
      std::shared_ptr<UpdateListener> l = self.lock();
      if (!l) return;
      Pass pass = l->poll();
      // A stop cancels the poll: its failure is no failure of the queue.
      if (stop.stop_requested()) return;
      if (pass.pollFailed) {
        l->logger_->Errorf("Failed to listen for secret update. err: %s", {pass.err});
        // Whatever was cached may be overtaken by a broadcast that is not heard now.
        l->CurrentCache()->Suspend();
        deaf = true;
        l->blind_ = true;
        ++l->failed_polls_;
        if (queue::IsQueueMissing(pass.err)) l->replaceLostQueue();
        pause = backoff.Next();
      } else {
        if (pass.late) {
          ++l->failed_polls_;
          deaf = true;
        }
        const auto maxAge = l->cache_options_.maxAge;
        if (deaf) {
          // Broadcasts may have been missed while deaf: the cache starts over, empty, and
          // whoever acts on changes hears that anything may have changed.
          l->CurrentCache()->Resume();
          l->blind_ = false;
          deaf = false;
          l->runEveryCallback();
          toldEverything = env->Monotonic();
        } else if (maxAge.count() > 0 && env->Monotonic() - toldEverything >= maxAge) {
          // What a callback acted on may be as old as the cache's oldest record: it reads again
          // (a record past the maximum age comes from the table), as after a missed broadcast.
          l->runEveryCallback();
          toldEverything = env->Monotonic();
        }
        backoff.Reset();
        Error err = pass.err;
        if (err.ok() && pass.update) err = l->handle(*pass.update);
        if (!err.ok()) l->logger_->Errorf("Failed to listen for secret update. err: %s", {err});
        // No pause between working passes: the poll itself waits for messages.
        continue;
      }
    }
    env->InterruptibleSleepFor(pause, stop);
  }
}

void UpdateListener::replaceLostQueue() {
  // Under the start/stop lock, so that a stop either comes first (and nothing is created) or
  // deletes the new queue.
  MutexLock lock(listen_lock_);
  if (stop_.stop_requested()) return;
  if (Error err = queue_->Setup(); !err.ok()) {
    logger_->Errorf("Failed to replace the lost update queue. err: %s", {err});
    // A queue created before the failure may lack its subscription and would still answer polls,
    // leaving the listener deaf without a sign: it goes, so that the next poll fails again and
    // the replacement is tried anew.
    (void)queue_->Delete();
    return;
  }
  logger_->Warnf(
      "The update queue no longer existed; listening on a new one (updates sent meanwhile were "
      "missed; the cache starts empty)");
}

// The poll runs on the listening thread: a pass waits for its poll's one result, so a poller
// thread of its own would only add a hand-over. The cache serves only until the poll's deadline,
// whatever the transport still does; the deadline also ends the poll, so that the next one
// starts afresh (on a new connection when this one hangs).
UpdateListener::Pass UpdateListener::poll() {
  auto pass = std::make_shared<closer::Closer>();
  {
    MutexLock lock(pass_lock_);
    pass_ = pass;
  }
  // A stop that came before the pass was published has cancelled nothing: it is seen here.
  if (stop_.stop_requested()) (void)pass->Close();
  const auto limit =
      std::chrono::duration_cast<std::chrono::nanoseconds>(queue_->PollWait()) + kPollGrace;
  std::shared_ptr<cache> c = CurrentCache();
  const auto started = env_->Monotonic();
  c->ServeUntil(started + limit);
  auto polled = queue_->PollForSecret(closer::WithTimeout(pass, limit));
  const bool late = env_->Monotonic() - started > limit;
  // Emptied before it may serve again: the cache stopped serving at the deadline, and what it
  // held may have been overtaken by then.
  if (late) c->Suspend();
  c->ServeUntil(std::nullopt);
  {
    MutexLock lock(pass_lock_);
    pass_.reset();
  }
  (void)pass->Close();

  Pass out;
  out.late = late;
  if (!polled.ok()) {
    out.err = polled.error();
    out.pollFailed = !queue::IsUnusableMessage(out.err);
    return out;
  }
  out.update = std::move(*polled);
  return out;
}

Error UpdateListener::handle(const queue::Secret& update) {
  ++updates_heard_;
  if (update.Reset) {
    CurrentCache()->Resume();
    runEveryCallback();
    return Error();
  }
  CurrentCache()->Delete(update.Name.S);
  std::int64_t updatedAt = 0;
  if (!update.UpdatedAt.S.empty()) {
    auto parsed = ParseInt64(update.UpdatedAt.S);
    if (!parsed.ok()) return parsed.error();
    updatedAt = *parsed;
  }
  runCallbacks(update.Name.S, updatedAt);
  return Error();
}

void UpdateListener::runEveryCallback() {
  std::vector<SecretUpdateCallback> callbacks;
  secret::Changeset changes;
  {
    MutexLock lock(callbacks_lock_);
    secret::Changeset::Entries every;
    for (const auto& [name, registered] : callbacks_) {
      every.emplace(name, 0);
      callbacks.insert(callbacks.end(), registered.begin(), registered.end());
    }
    changes.Update(every);
  }
  for (const SecretUpdateCallback& callback : callbacks) callback(changes);
}

void UpdateListener::runCallbacks(const std::string& secretName, std::int64_t updatedAt) {
  std::vector<AnySecretUpdateCallback> anyName;
  std::vector<SecretUpdateCallback> callbacks;
  {
    MutexLock lock(callbacks_lock_);
    anyName = any_callbacks_;
    auto found = callbacks_.find(secretName);
    if (found != callbacks_.end()) callbacks = found->second;
  }
  // Outside the lock, so that a callback may register callbacks.
  for (const AnySecretUpdateCallback& callback : anyName) callback(secretName, updatedAt);
  for (const SecretUpdateCallback& callback : callbacks) {
    secret::Changeset changes;
    changes.Update({{secretName, updatedAt}});
    callback(changes);
  }
}

}  // namespace brimhaven::manager
