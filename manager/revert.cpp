// Revert: makes an earlier version current again, with its own sealed value and data key.
#include "core/format.h"
#include "manager/manager_impl.h"
#include "manager/table_requests.h"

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
    // written, then the entry is linked to the version it replaces. The entry is linked first,
    // before the main write: a write that claimed this version and lost its race gives the
    // entry back only while no revert has linked it, so a version being given back never
    // becomes current (its link fails: no such version), and one being made current is never
    // given back. The main item is replaced only while it holds the version read as current, so
    // that the link names the version the revert really replaced, and a secret deleted
    // meanwhile stays deleted.
    const std::int64_t linkedTo = currentVersion;
    auto linked = setPreviousVersion(**version, linkedTo);
    if (!linked.ok()) {
      return IsConditionFailed(linked.error()) ? ErrorSecretVersionDoesNotExist : linked.error();
    }
    Error writeErr = makeRevertedVersionCurrent(**version, currentVersion, input.Name);
    if (!writeErr.ok()) {
      // Nothing became current: the link goes back to what it named (best effort, as a link
      // alone misleads no read).
      if (*linked != linkedTo) (void)setPreviousVersion(**version, *linked);
      return writeErr;
    }
    if (currentVersion == linkedTo) return Error();
    auto relinked = setPreviousVersion(**version, currentVersion);
    return relinked.ok() ? Error() : relinked.error();
  });
  if (!err.ok()) return err;
  return std::shared_ptr<RevertSecretOutput>();
}

// Writes the main item of `version`, expecting `currentVersion`; when another writer changed the
// secret meanwhile, reads it again and retries. On success `currentVersion` is the version the
// write replaced; when the version itself was found current (this revert's own write, sent again
// after its answer was lost, or another revert's), the one read before that.
Error ManagerImpl::makeRevertedVersionCurrent(Secret& version, std::int64_t& currentVersion,
                                              const std::string& name) {
  for (int attempt = 1;; ++attempt) {
    Error writeErr = putItem(version, MainItemExpectation::Version(currentVersion));
    if (!IsConditionFailed(writeErr)) return writeErr;
    if (attempt == kMaxRevertAttempts) {
      return Wrapf(writeErr,
                   "secret %s kept changing while it was reverted (%d attempts); nothing was "
                   "changed",
                   name, attempt);
    }
    // What another writer made current, read past the cache.
    auto now = GetEncrypted(name);
    if (!now.ok()) return now.error();
    if (!*now) return ErrSecretDoesNotExist;
    if ((*now)->UpdatedAt == version.UpdatedAt) return Error();
    currentVersion = (*now)->UpdatedAt;
  }
}

Error ManagerImpl::Revert(const std::string& name, std::int64_t version) {
  return RevertSecret(RevertSecretInput{name, version, config_.ActionUser}).error();
}

}  // namespace brimhaven::manager
