// Patch: a partial update of an existing secret, optionally with a new value.
#include "core/format.h"
#include "core/secure_bytes.h"
#include "manager/dynamo_secret.h"
#include "manager/manager_impl.h"
#include "manager/table_requests.h"

namespace brimhaven::manager {

namespace {

// A patch without a new value reads again while other writers keep changing the secret.
constexpr int kMaxPatchAttempts = 10;
// As for Put: each attempt at a new value waits for the next second.
constexpr int kMaxVersionAttempts = 10;

}  // namespace

Error ManagerImpl::Patch(PatchInput& input) {
  if (Error err = patch(input, true); !err.ok()) return err;
  if (!input.hasPlaintextUpdates()) return Error();
  return cleanUpSecretColumns(closer_, input.Name);
}

Error ManagerImpl::patch(PatchInput& input, bool updateAuditTable) {
  return measured("secret.patch", {}, [&]() -> Error {
    if (Error err = input.Validate(); !err.ok()) return err;
    if (input.hasPlaintextUpdates()) return patchValue(input, updateAuditTable);
    return patchAttributes(input, updateAuditTable);
  });
}

// A new version: claimed in the audit table (the update creates the entry, only if no other
// writer holds that second), then made current in the main item, which must still exist.
Error ManagerImpl::patchValue(PatchInput& input, bool updateAuditTable) {
  if (input.Plaintext) {
    Secret unsealed;
    unsealed.Name = input.Name;
    unsealed.Plaintext = *input.Plaintext;
    if (Error err = checkItemSizes(unsealed); !err.ok()) return err;
  }
  auto current = GetEncrypted(input.Name);
  if (!current.ok()) return current.error();
  if (!*current) return ErrSecretDoesNotExist;

  // A new version's entry gets the secret's whole class, not only a class the patch sets.
  const std::optional<SecretClass> versionClass = input.Class.value_or((*current)->Class);
  const RequestTarget target = RequestTarget::From(config_);
  // Sealing wipes the caller's bytes; a retry seals the same value again at a later second.
  const std::optional<SecureBytes> plaintext = input.Plaintext;
  std::int64_t taken = 0;
  for (int attempt = 1; updateAuditTable; ++attempt) {
    if (attempt > 1) input.Plaintext = plaintext;
    if (Error sealErr = sealPatchInputPlaintext(input, taken); !sealErr.ok()) return sealErr;
    auto claim = inputForAuditUpdate(target, input, *input.UpdatedAt, versionClass);
    RequireAbsent(*claim);
    Error err = updateItemWithMetrics(*claim);
    if (IsConditionFailed(err)) {
      auto own = holdsValue(inputForGetVersion(target, input.Name, *input.UpdatedAt), *input.Value);
      if (!own.ok()) return own.error();
      if (*own) err = Error();
    }
    if (!IsConditionFailed(err)) {
      if (!err.ok()) return err;
      break;
    }
    if (attempt == kMaxVersionAttempts) {
      return Wrapf(err, "error writing secret %s: other writers took each of the %d versions tried",
                   input.Name, attempt);
    }
    taken = *input.UpdatedAt;
  }
  if (!updateAuditTable) {
    if (Error err = sealPatchInputPlaintext(input); !err.ok()) return err;
  }

  auto update = inputForSecretUpdate(target, input);
  RequireExists(*update);
  Error err = updateItemWithMetrics(*update);
  if (IsConditionFailed(err)) {
    // Deleted since it was read: the new version never became current.
    if (updateAuditTable) discardClaimedVersion(input.Name, *input.UpdatedAt, *input.Value);
    return ErrSecretDoesNotExist;
  }
  return err;
}

// The same version's attributes, in the main item and in its audit entry. The main item is
// changed only while it holds the version read, so that both describe one version.
Error ManagerImpl::patchAttributes(PatchInput& input, bool updateAuditTable) {
  const RequestTarget target = RequestTarget::From(config_);
  std::int64_t versionTime = 0;
  for (int attempt = 1;; ++attempt) {
    auto current = GetEncrypted(input.Name);
    if (!current.ok()) return current.error();
    if (!*current) return ErrSecretDoesNotExist;
    versionTime = (*current)->UpdatedAt;

    auto update = inputForSecretUpdate(target, input);
    if (!update) return Error();
    RequireVersion(*update, versionTime);
    Error err = updateItemWithMetrics(*update);
    if (!IsConditionFailed(err)) {
      if (!err.ok()) return err;
      break;
    }
    if (attempt == kMaxPatchAttempts) {
      return Wrapf(err,
                   "secret %s kept changing while it was patched (%d attempts); nothing was "
                   "changed",
                   input.Name, attempt);
    }
  }
  if (!updateAuditTable) return Error();
  auto audit = inputForAuditUpdate(target, input, versionTime);
  if (!audit) return Error();
  // Never a stub entry holding only the patched attributes.
  RequireExists(*audit);
  return updateItemWithMetrics(*audit);
}

Error ManagerImpl::sealPatchInputPlaintext(PatchInput& input, std::int64_t taken) {
  Secret record;
  record.Name = input.Name;
  if (input.Plaintext) record.Plaintext = *input.Plaintext;
  if (input.Autogenerate) {
    if (Error err = record.FillPlaintext(*input.Autogenerate); !err.ok()) return err;
  }
  if (Error err = SealNewVersion(record, taken); !err.ok()) return err;
  // Sealed: the caller's copy of the value goes too. The field keeps its length, so the input
  // still tells that it brought a new value.
  if (input.Plaintext) Wipe(*input.Plaintext);
  if (Error err = checkItemSizes(record); !err.ok()) return err;

  dynamoSecret item = asDynamoSecret(record);
  input.UpdatedAt = record.UpdatedAt;
  input.Key = std::move(item.Key);
  input.Value = std::move(item.Value);
  input.KeyARN = std::move(item.KeyARN);
  return Error();
}

}  // namespace brimhaven::manager
