// Revert: makes an earlier version current again, with its own sealed value and data key.
#include "manager/manager.h"

namespace brimhaven::manager {

Result<std::shared_ptr<RevertSecretOutput>> Manager::RevertSecret(const RevertSecretInput& input) {
  Error err = measured("secret.revert", {}, [&]() -> Error {
    if (Error invalid = input.validate(); !invalid.ok()) return invalid;
    // The current value must be readable: a revert of a secret that cannot be decrypted fails.
    auto current = Get(input.Name);
    if (!current.ok()) return current.error();
    if (!*current) return ErrSecretDoesNotExist;
    const std::int64_t currentVersion = (*current)->UpdatedAt;

    auto version = getVersion(input.Name, input.Version);
    if (!version.ok()) return version.error();
    if (!*version) return ErrorSecretVersionDoesNotExist;

    // The audit entry of that version already exists: only the main and namespace items are
    // written, then the entry is linked to the version it replaces.
    if (Error writeErr = putItem(**version, false); !writeErr.ok()) return writeErr;
    return setPreviousVersion(**version, currentVersion);
  });
  if (!err.ok()) return err;
  return std::shared_ptr<RevertSecretOutput>();
}

Error Manager::Revert(const std::string& name, std::int64_t version) {
  return RevertSecret(RevertSecretInput{name, version, config_.ActionUser}).error();
}

}  // namespace brimhaven::manager
