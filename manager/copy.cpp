// Copy: stores a secret's current value under a second name, sealed anew for that name.
#include "core/format.h"
#include "manager/manager_impl.h"

namespace brimhaven::manager {

Result<std::shared_ptr<CopySecretOutput>> ManagerImpl::CopySecret(const CopySecretInput& input) {
  if (Error invalid = input.validate(); !invalid.ok()) return invalid;
  auto source = Get(input.Source);
  if (!source.ok()) return source.error();
  if (!*source) return Errorf("source secret '%s' not found", input.Source);

  // A record of its own: the source may be the one the cache holds, and sealing wipes the
  // destination's plaintext.
  Secret destination = **source;
  destination.Name = input.Destination;
  destination.CrossEnv = false;
  if (!input.ActionUser.empty()) destination.ActionUser = input.ActionUser;
  if (Error err = Post(destination); !err.ok()) return err;
  return std::shared_ptr<CopySecretOutput>();
}

Error ManagerImpl::Copy(const std::string& source, const std::string& destination) {
  return CopySecret(CopySecretInput{source, destination, config_.ActionUser}).error();
}

}  // namespace brimhaven::manager
