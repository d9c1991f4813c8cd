// Revert: makes an earlier version current again, with its own sealed value and data key.
#include "core/format.h"
#include "manager/manager_impl.h"
#include "manager/write_requests.h"

namespace brimhaven::manager {

namespace {

// Reads of the current version while other writers keep changing the secret.
constexpr int kMaxRevertAttempts = 10;

}  // namespace

Result<std::shared_ptr<RevertSecretOutput>> ManagerImpl::RevertSecret(
    const RevertSecretInput& input) {
  Error err = measured("secret.revert", {}, [&]() -> Error {
    if (Error invalid = input.validate(); !invalid.ok()) return invalid;
    // The current value must be readable: a revert of a secret that cannot be decrypted fails.
    auto current = Get(input.Name);
    if (!current.ok()) return current.error();
    if (!*current) return ErrSecretDoesNotExist;
    std::int64_t currentVersion = (*current)->UpdatedAt;

    auto version = getVersion(input.Name, input.Version);
    if (!version.ok()) return version.error();
    if (!*version) return ErrorSecretVersionDoesNotExist;

    // The audit entry of that version already exists: only the main and namespace items are
    // written, then the entry is linked to the version it replaces. The main item is replaced
    // only while it holds the version read as current, so that the link names the version the
    // revert really replaced, and a secret deleted meanwhile stays deleted.
    for (int attempt = 1;; ++attempt) {
      Error writeErr = putItem(**version, MainItemExpectation::Version(currentVersion));
      if (!IsConditionFailed(writeErr)) {
        if (!writeErr.ok()) return writeErr;
        break;
      }
      if (attempt == kMaxRevertAttempts) {
        return Wrapf(writeErr,
                     "secret %s kept changing while it was reverted (%d attempts); nothing was "
                     "changed",
                     input.Name, attempt);
      }
      // What another writer made current, read past the cache. The version itself: this
      // revert's own write, sent again after its answer was lost, or another revert's; either
      // way it is current, and the link keeps naming the version this revert replaced.
      auto now = GetEncrypted(input.Name);
      if (!now.ok()) return now.error();
      if (!*now) return ErrSecretDoesNotExist;
      if ((*now)->UpdatedAt == (*version)->UpdatedAt) break;
      currentVersion = (*now)->UpdatedAt;
    }
    return setPreviousVersion(**version, currentVersion);
  });
  if (!err.ok()) return err;
  return std::shared_ptr<RevertSecretOutput>();
}

Error ManagerImpl::Revert(const std::string& name, std::int64_t version) {
  return RevertSecret(RevertSecretInput{name, version, config_.ActionUser}).error();
}

}  // namespace brimhaven::manager
