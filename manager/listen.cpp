// Update listening: the listening thread, its passes, the callbacks and start/stop.
#include "closer/closer.h"
#include "core/parse_int.h"
#include "manager/manager.h"

namespace brimhaven::manager {

namespace {

// Closes a pass's context on every way out of the pass.
class CloseOnExit {
 public:
  explicit CloseOnExit(closer::Closer& c) : closer_(c) {}
  ~CloseOnExit() { closer_.Close(); }
  CloseOnExit(const CloseOnExit&) = delete;
  CloseOnExit& operator=(const CloseOnExit&) = delete;

 private:
  closer::Closer& closer_;
};

}  // namespace

Error Manager::ListenForUpdates() {
  std::lock_guard<std::mutex> lock(listen_lock_);
  if (stopListeningForUpdates_.IsGiven()) {
    return Error::New("manager: update listening has been stopped; a manager listens only once");
  }
  if (listen_thread_.joinable()) return Error::New("manager: already listening for updates");
  if (!queue_) return Error::New("manager: no update queue");
  ReplaceCache(cache::Enabled());
  if (Error err = queue_->Setup(); !err.ok()) return err;
  listen_thread_ = std::thread(ListenForUpdatesLoop, weak_from_this());
  return Error();
}

Error Manager::StopListeningForUpdates() {
  std::lock_guard<std::mutex> lock(listen_lock_);
  ReplaceCache(std::make_shared<manager::cache>());
  stopListeningForUpdates_.Give();
  if (!queue_ || queue_deleted_) return Error();
  Error err = queue_->Delete();
  queue_deleted_ = err.ok();
  return err;
}

void Manager::RegisterSecretUpdateCallback(const std::string& secretName,
                                           SecretUpdateCallback callback) {
  std::lock_guard<std::mutex> lock(callbacks_lock_);
  secretCallbacks_[secretName].push_back(std::move(callback));
}

void Manager::RegisterAnySecretUpdateCallback(AnySecretUpdateCallback callback) {
  std::lock_guard<std::mutex> lock(callbacks_lock_);
  any_secret_callbacks_.push_back(std::move(callback));
}

// The listening thread holds the manager only for one pass at a time: a manager dropped without
// a stop ends the loop at the next pass.
void Manager::ListenForUpdatesLoop(std::weak_ptr<Manager> manager) {
  while (true) {
    std::shared_ptr<Manager> m = manager.lock();
    if (!m || m->stopListeningForUpdates_.IsGiven()) return;
    // No pause between passes: the poll itself waits for messages.
    if (Error err = m->listenForSecretUpdates(); !err.ok()) {
      m->logger_->Errorf("Failed to listen for secret update. err: %s", {err});
    }
  }
}

// One pass: one poll and what its update asks for. The poll runs on this thread: a pass always
// waits for its poll's one result, even once the stop signal is given, so a poller thread of
// its own would only add a hand-over. The context ends with the pass; a stop does not cancel it,
// so the poll in progress finishes normally.
Error Manager::listenForSecretUpdates() {
  auto ctx = std::make_shared<closer::Closer>();
  CloseOnExit close(*ctx);
  auto polled = queue_->PollForSecret(ctx);
  if (!polled.ok()) return polled.error();
  if (!polled->has_value()) return Error();
  const queue::Secret& update = **polled;

  CurrentCache()->Delete(update.Name.S);
  std::int64_t updatedAt = 0;
  if (!update.UpdatedAt.S.empty()) {
    auto parsed = ParseInt64(update.UpdatedAt.S);
    if (!parsed.ok()) return parsed.error();
    updatedAt = *parsed;
  }
  triggerSecretUpdateCallbacks(update.Name.S, updatedAt);
  return Error();
}

void Manager::triggerSecretUpdateCallbacks(const std::string& secretName, std::int64_t updatedAt) {
  std::vector<AnySecretUpdateCallback> anyName;
  std::vector<SecretUpdateCallback> callbacks;
  {
    std::lock_guard<std::mutex> lock(callbacks_lock_);
    anyName = any_secret_callbacks_;
    auto found = secretCallbacks_.find(secretName);
    if (found != secretCallbacks_.end()) callbacks = found->second;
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
