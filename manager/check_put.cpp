// The checks a write makes before its first request, for a caller that must know that a whole
// batch of writes can go before it sends any of them.
#include "manager/manager_impl.h"
#include "manager/name_rules.h"

namespace brimhaven::manager {

Error ManagerImpl::CheckPut(const Secret& secret) const {
  if (Error invalid = CheckNewSecretName(secret.Name); !invalid.ok()) return invalid;
  return checkItemSizes(secret);
}

}  // namespace brimhaven::manager
