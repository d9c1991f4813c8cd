#include "manager/manager.h"

namespace brimhaven::manager {

std::shared_ptr<const Secret> Manager::GetIfCached(const std::string& secretName) {
  std::shared_ptr<const Secret> cached = CurrentCache()->Get(secretName);
  if (!cached) return nullptr;
  // Measured as the Get it stands for, so that the "secret.get" figures do not depend on which
  // of the two a program called.
  (void)measured("secret.get", {}, [] { return Error(); });
  ++cache_hits_;
  return cached;
}

}  // namespace brimhaven::manager
