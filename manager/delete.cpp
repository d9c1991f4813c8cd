// Delete: tombstones the current version's audit entry, then removes the main item.
#include "core/format.h"
#include "manager/dynamo_secret.h"
#include "manager/manager.h"
#include "manager/write_requests.h"

namespace brimhaven::manager {

Result<std::shared_ptr<DeleteSecretOutput>> Manager::DeleteSecret(const DeleteSecretInput& input) {
  Error err = measured("secret.delete", {}, [&]() -> Error {
    if (Error invalid = input.validate(); !invalid.ok()) return invalid;
    auto db = dynamoDB();
    if (!db.ok()) return db.error();
    auto found = (*db)->Query(InputForGet(input.Name));
    if (!found.ok()) return found.error();
    if (found->Count == 0 || found->Items.empty()) return Error();
    auto record = unmarshalSecret(found->Items.front());
    if (!record.ok()) return record.error();
    if (!input.ActionUser.empty()) record->ActionUser = input.ActionUser;

    const WriteTarget target = WriteTarget::From(config_);
    auto tombstoned = (*db)->UpdateItem(inputForTombstoneUpdate(target, *record, true));
    if (!tombstoned.ok()) return tombstoned.error();

    // Only the version just tombstoned may go: a version written since the read is current now,
    // and deleting it would lose a write that was acknowledged.
    auto remove = inputForItemDelete(target, input.Name);
    RequireVersion(remove, record->UpdatedAt);
    Error deleteErr = (*db)->DeleteItem(remove).error();
    if (IsConditionFailed(deleteErr)) {
      // A delete beside this one may have removed the item first: the secret is gone, as asked.
      auto now = (*db)->Query(InputForGet(input.Name));
      if (now.ok() && now->Items.empty()) {
        CurrentCache()->Delete(input.Name);
        return Error();
      }
      Error restoreErr =
          (*db)
              ->UpdateItem(inputForTombstoneRestore(target, *record, tombstoned->Attributes))
              .error();
      if (!restoreErr.ok()) {
        return Wrapf(deleteErr,
                     "secret %s changed while it was deleted: version %d is no longer current, "
                     "so nothing was deleted, but its audit entry stays tombstoned: %s",
                     input.Name, record->UpdatedAt, restoreErr);
      }
      return Wrapf(deleteErr,
                   "secret %s changed while it was deleted: version %d is no longer current, so "
                   "nothing was deleted",
                   input.Name, record->UpdatedAt);
    }
    if (!deleteErr.ok()) return deleteErr;
    CurrentCache()->Delete(input.Name);
    return Error();
  });
  if (!err.ok()) return err;
  return std::shared_ptr<DeleteSecretOutput>();
}

Error Manager::Delete(const std::string& name) {
  return DeleteSecret(DeleteSecretInput{name, config_.ActionUser}).error();
}

}  // namespace brimhaven::manager
