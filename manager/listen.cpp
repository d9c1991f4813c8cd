// Update listening: the manager's operations, handed to its UpdateListener.
#include "manager/manager.h"
#include "manager/update_listener.h"

namespace brimhaven::manager {

Error Manager::ListenForUpdates() { return listener_->Start(); }

Error Manager::StopListeningForUpdates() { return listener_->Stop(); }

void Manager::RegisterSecretUpdateCallback(const std::string& secretName,
                                           SecretUpdateCallback callback) {
  listener_->RegisterSecretUpdateCallback(secretName, std::move(callback));
}

void Manager::RegisterAnySecretUpdateCallback(AnySecretUpdateCallback callback) {
  listener_->RegisterAnySecretUpdateCallback(std::move(callback));
}

Manager::ListeningStatus Manager::ListeningState() const { return listener_->State(); }

}  // namespace brimhaven::manager
