// Delete: tombstones the current version's audit entry, then removes the main item.
#include "core/format.h"
#include "core/parse_int.h"
#include "manager/dynamo_secret.h"
#include "manager/manager_impl.h"
#include "manager/update_listener.h"
#include "manager/write_requests.h"

namespace brimhaven::manager {

Result<std::shared_ptr<DeleteSecretOutput>> ManagerImpl::DeleteSecret(
    const DeleteSecretInput& input) {
  std::shared_ptr<DeleteSecretOutput> output;
  Error err = measured("secret.delete", {}, [&]() -> Error {
    if (Error invalid = input.validate(); !invalid.ok()) return invalid;
    auto db = dynamoDB();
    if (!db.ok()) return db.error();
    auto found = (*db)->Query(InputForGet(input.Name), closer_);
    if (!found.ok()) return found.error();
    if (found->Count == 0 || found->Items.empty()) return Error();
    auto record = unmarshalSecret(found->Items.front());
    if (!record.ok()) {
      auto removed = deleteUnreadable(input, found->Items.front(), record.error());
      if (!removed.ok()) return removed.error();
      output = std::make_shared<DeleteSecretOutput>(std::move(*removed));
      return Error();
    }
    if (!input.ActionUser.empty()) record->ActionUser = input.ActionUser;

    const WriteTarget target = WriteTarget::From(config_);
    auto tombstoned = (*db)->UpdateItem(inputForTombstoneUpdate(target, *record, true), closer_);
    if (!tombstoned.ok()) return tombstoned.error();

    // Only the version just tombstoned may go: a version written since the read is current now,
    // and deleting it would lose a write that was acknowledged.
    auto remove = inputForItemDelete(target, input.Name);
    RequireVersion(remove, record->UpdatedAt);
    Error deleteErr = (*db)->DeleteItem(remove, closer_).error();
    if (IsConditionFailed(deleteErr)) {
      // A delete beside this one may have removed the item first: the secret is gone, as asked.
      auto now = (*db)->Query(InputForGet(input.Name), closer_);
      if (now.ok() && now->Items.empty()) {
        listener_->Forget(input.Name);
        return Error();
      }
      Error restoreErr =
          (*db)
              ->UpdateItem(inputForTombstoneRestore(target, *record, tombstoned->Attributes),
                           closer_)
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
    listener_->Forget(input.Name);
    return Error();
  });
  if (!err.ok()) return err;
  return output;
}

// A main item a race or a hand edit left broken (only its name, say) or tombstoned fails every
// read, listings included, so it must still be removable. Its version, if it names one, is
// tombstoned where an audit entry exists; the item goes only while it is still exactly what was
// read, so that a version written since is never removed.
Result<DeleteSecretOutput> ManagerImpl::deleteUnreadable(const DeleteSecretInput& input,
                                                         const aws::dynamodb::AttributeMap& item,
                                                         const Error& unreadable) {
  auto db = dynamoDB();
  if (!db.ok()) return db.error();
  const WriteTarget target = WriteTarget::From(config_);
  DeleteSecretOutput removed;
  removed.Unreadable = unreadable.message();

  Secret version;
  version.Name = input.Name;
  version.ActionUser = input.ActionUser;
  std::optional<aws::dynamodb::AttributeMap> replaced;
  auto updatedAt = item.find("updated_at");
  const std::string* number = updatedAt == item.end() ? nullptr : updatedAt->second.GetN();
  auto parsed = number ? ParseInt64(*number) : Result<std::int64_t>(Error::New("no number"));
  if (parsed.ok()) {
    version.UpdatedAt = *parsed;
    auto tombstone = inputForTombstoneUpdate(target, version, true);
    RequireExists(tombstone);
    auto tombstoned = (*db)->UpdateItem(tombstone, closer_);
    if (tombstoned.ok()) {
      removed.TombstonedVersion = version.UpdatedAt;
      replaced = tombstoned->Attributes;
    } else if (!IsConditionFailed(tombstoned.error())) {
      return tombstoned.error();
    }
  }

  auto remove = inputForItemDelete(target, input.Name);
  RequireSameItem(remove, item);
  Error deleteErr = (*db)->DeleteItem(remove, closer_).error();
  if (IsConditionFailed(deleteErr)) {
    if (replaced) {
      Error restoreErr =
          (*db)->UpdateItem(inputForTombstoneRestore(target, version, *replaced), closer_).error();
      if (!restoreErr.ok()) {
        return Wrapf(deleteErr,
                     "secret %s changed while it was deleted, so nothing was deleted, but the "
                     "audit entry of version %d stays tombstoned: %s",
                     input.Name, version.UpdatedAt, restoreErr);
      }
    }
    return Wrapf(deleteErr, "secret %s changed while it was deleted, so nothing was deleted",
                 input.Name);
  }
  if (!deleteErr.ok()) return deleteErr;
  listener_->Forget(input.Name);
  return removed;
}

Error ManagerImpl::Delete(const std::string& name) {
  return DeleteSecret(DeleteSecretInput{name, config_.ActionUser}).error();
}

}  // namespace brimhaven::manager
