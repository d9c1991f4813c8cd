#include "manager/manager_impl.h"
#include "manager/update_listener.h"

namespace brimhaven::manager {

std::shared_ptr<const Secret> ManagerImpl::GetIfCached(const std::string& secretName) {
  std::shared_ptr<const Secret> cached = listener_->LookupCached(secretName);
  if (!cached) return nullptr;
  // Measured as the Get it stands for, so that the "secret.get" figures do not depend on which
  // of the two a program called.
  (void)measured("secret.get", {}, [] { return Error(); });
  return cached;
}

}  // namespace brimhaven::manager
