// Patch: a partial update of an existing secret, optionally with a new value.
#include "core/secure_bytes.h"
#include "manager/dynamo_secret.h"
#include "manager/manager.h"
#include "manager/write_requests.h"

namespace brimhaven::manager {

Error Manager::Patch(PatchInput& input) {
  if (Error err = patch(input, true); !err.ok()) return err;
  if (!input.hasPlaintextUpdates()) return Error();
  return cleanUpSecretColumns(closer::Background(), input.Name);
}

Error Manager::patch(PatchInput& input, bool updateAuditTable) {
  return measured("secret.patch", {}, [&]() -> Error {
    if (Error err = input.Validate(); !err.ok()) return err;
    auto current = GetEncrypted(input.Name);
    if (!current.ok()) return current.error();
    if (!*current) return ErrSecretDoesNotExist;

    // The audit entry to update: the new version's (created by the update) or the current one.
    // A new version's entry gets the secret's whole class, not only a class the patch sets.
    std::int64_t versionTime = (*current)->UpdatedAt;
    std::optional<SecretClass> versionClass;
    if (input.hasPlaintextUpdates()) {
      if (Error err = sealPatchInputPlaintext(input); !err.ok()) return err;
      versionTime = *input.UpdatedAt;
      versionClass = input.Class.value_or((*current)->Class);
    }

    const WriteTarget target = WriteTarget::From(config_);
    auto update = inputForSecretUpdate(target, input);
    if (!update) return Error();
    if (Error err = updateItemWithMetrics(*update); !err.ok()) return err;
    if (!updateAuditTable) return Error();
    auto audit = inputForAuditUpdate(target, input, versionTime, versionClass);
    if (!audit) return Error();
    return updateItemWithMetrics(*audit);
  });
}

Error Manager::sealPatchInputPlaintext(PatchInput& input) {
  Secret record;
  record.Name = input.Name;
  if (input.Plaintext) record.Plaintext = *input.Plaintext;
  if (input.Autogenerate) {
    if (Error err = record.FillPlaintext(*input.Autogenerate); !err.ok()) return err;
  }
  if (Error err = SealNewVersion(record); !err.ok()) return err;
  // Sealed: the caller's copy of the value goes too. The field keeps its length, so the input
  // still tells that it brought a new value.
  if (input.Plaintext) Wipe(*input.Plaintext);

  dynamoSecret item = record.asDynamoSecret();
  input.UpdatedAt = record.UpdatedAt;
  input.Key = std::move(item.Key);
  input.Value = std::move(item.Value);
  input.KeyARN = std::move(item.KeyARN);
  return Error();
}

}  // namespace brimhaven::manager
