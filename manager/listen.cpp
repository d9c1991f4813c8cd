// Update listening: the manager's operations, handed to its UpdateListener.
#include "manager/manager_impl.h"
#include "manager/update_listener.h"

namespace brimhaven::manager {

// Forwards the listening calls to listener_, which assemble sets before a manager is handed out,
// so callbacks can be registered before listening starts.
Error ManagerImpl::ListenForUpdates() { return listener_->Start(); }

Error ManagerImpl::StopListeningForUpdates() { return listener_->Stop(); }

void ManagerImpl::RegisterSecretUpdateCallback(const std::string& secretName,
                                               SecretUpdateCallback callback) {
  // The by-value parameter is this call's own, so moving it avoids a second copy of its captures.
  listener_->RegisterSecretUpdateCallback(secretName, std::move(callback));
}

void ManagerImpl::RegisterAnySecretUpdateCallback(AnySecretUpdateCallback callback) {
  listener_->RegisterAnySecretUpdateCallback(std::move(callback));
}

// Returned by value: a snapshot, so poll again for newer counts.
ManagerImpl::ListeningStatus ManagerImpl::ListeningState() const { return listener_->State(); }

}  // namespace brimhaven::manager
