// Delete: tombstones the current version's audit entry, then removes the main item.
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
    // Deleting a name that has no item succeeds without writing to either table.
    if (found->Count == 0 || found->Items.empty()) return Error();
    // A tombstoned or invalid item fails here, before anything is written.
    auto record = unmarshalSecret(found->Items.front());
    if (!record.ok()) return record.error();
    if (!input.ActionUser.empty()) record->ActionUser = input.ActionUser;

    const WriteTarget target = WriteTarget::From(config_);
    // The audit entry goes first because its data comes from the main item. If either write fails,
    // the main item is still there for a repeated call to read and start over.
    if (Error tombstoneErr =
            (*db)->UpdateItem(inputForTombstoneUpdate(target, *record, true)).error();
        !tombstoneErr.ok()) {
      return tombstoneErr;
    }
    if (Error deleteErr = (*db)->DeleteItem(inputForItemDelete(target, input.Name)).error();
        !deleteErr.ok()) {
      return deleteErr;
    }
    // Reached only after both writes succeeded; a failed delete leaves the cached entry in place.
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
