// Delete: tombstones the current version's audit entry, then removes the main item.
#include <optional>

#include "core/format.h"
#include "core/parse_int.h"
#include "manager/dynamo_secret.h"
#include "manager/manager_impl.h"
#include "manager/table_requests.h"
#include "manager/update_listener.h"

namespace brimhaven::manager {

namespace {

// What a delete's tombstone replaced, to be written back should the delete fail, from the
// tombstone's answer (`old`, its UPDATED_OLD attributes; none when its answer never came). An
// answer holding this very tombstone comes from a retry of a tombstone whose first answer was
// lost, and an unknown one may have been applied: the entry was current and not tombstoned then,
// and only its tombstone is taken back (its service_name and action_user stay the delete's).
aws::dynamodb::AttributeMap BeforeTombstone(const aws::dynamodb::UpdateItemInput& tombstone,
                                            const aws::dynamodb::AttributeMap* old) {
  aws::dynamodb::AttributeMap own;
  for (const char* key : kTombstoneAttributes) {
    own[key] = tombstone.ExpressionAttributeValues.at(std::string(":") + key);
  }
  if (old != nullptr && *old != own) return *old;
  own["tombstone"] = aws::dynamodb::AttributeValue::Bool(false);
  return own;
}

// Takes back the tombstone a delete that failed had set (only while the entry still holds it),
// and says how that went, as the end of the delete's error line. `surely` tells a tombstone that
// was written from one whose request failed and may never have been applied.
std::string UndoTombstone(aws::dynamodb::API& db, const closer::ContextPtr& ctx,
                          const RequestTarget& target, const Secret& version,
                          const std::optional<aws::dynamodb::AttributeMap>& before, bool surely) {
  if (!before) return "";
  Error restoreErr = db.UpdateItem(inputForTombstoneRestore(target, version, *before), ctx).error();
  if (restoreErr.ok()) {
    return Sprintf("; the tombstone of version %d was taken back", version.UpdatedAt);
  }
  if (IsConditionFailed(restoreErr)) {
    if (!surely) return "";
    return Sprintf("; the tombstone of version %d was not taken back: the entry no longer holds it",
                   version.UpdatedAt);
  }
  return Sprintf("; the audit entry of version %d stays tombstoned: %s", version.UpdatedAt,
                 restoreErr);
}

}  // namespace

Result<std::shared_ptr<DeleteSecretOutput>> ManagerImpl::DeleteSecret(
    const DeleteSecretInput& input) {
  std::shared_ptr<DeleteSecretOutput> output;
  Error err = measured("secret.delete", {}, [&]() -> Error {
    if (Error invalid = input.validate(); !invalid.ok()) return invalid;
    auto db = dynamoDB();
    if (!db.ok()) return db.error();
    const RequestTarget target = RequestTarget::From(config_);
    auto found = (*db)->Query(inputForGet(target, input.Name), closer_);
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

    // Only an existing entry is tombstoned: an update never creates an audit item. A current
    // version without its entry is deleted all the same.
    auto tombstone = inputForTombstoneUpdate(target, *record, true);
    RequireExists(tombstone);
    auto tombstoned = (*db)->UpdateItem(tombstone, closer_);
    std::optional<aws::dynamodb::AttributeMap> before;
    if (tombstoned.ok()) {
      before = BeforeTombstone(tombstone, &tombstoned->Attributes);
    } else if (!IsConditionFailed(tombstoned.error())) {
      // Perhaps applied, its answer lost: taken back if it is there.
      return Wrapf(
          tombstoned.error(), "%s%s", tombstoned.error(),
          UndoTombstone(**db, closer_, target, *record, BeforeTombstone(tombstone, nullptr),
                        /*surely=*/false));
    }

    // Only the version just tombstoned may go: a version written since the read is current now,
    // and deleting it would lose a write that was acknowledged.
    auto remove = inputForItemDelete(target, input.Name);
    RequireVersion(remove, record->UpdatedAt);
    Error deleteErr = (*db)->DeleteItem(remove, closer_).error();
    if (deleteErr.ok()) {
      listener_->Forget(input.Name);
      return Error();
    }
    // A delete beside this one may have removed the item first, or this one's answer was lost
    // after it was applied: the secret is gone, as asked.
    auto now = (*db)->Query(inputForGet(target, input.Name), closer_);
    if (now.ok() && now->Items.empty()) {
      listener_->Forget(input.Name);
      return Error();
    }
    const std::string cause =
        IsConditionFailed(deleteErr)
            ? Sprintf(
                  "secret %s changed while it was deleted: version %d is no longer current, "
                  "so nothing was deleted",
                  input.Name, record->UpdatedAt)
            : Sprintf("Error deleting secret %s: %s; nothing was deleted", input.Name, deleteErr);
    return Wrapf(deleteErr, "%s%s", cause,
                 UndoTombstone(**db, closer_, target, *record, before, /*surely=*/true));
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
  const RequestTarget target = RequestTarget::From(config_);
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
      replaced = BeforeTombstone(tombstone, &tombstoned->Attributes);
    } else if (!IsConditionFailed(tombstoned.error())) {
      return Wrapf(
          tombstoned.error(), "%s%s", tombstoned.error(),
          UndoTombstone(**db, closer_, target, version, BeforeTombstone(tombstone, nullptr),
                        /*surely=*/false));
    }
  }

  auto remove = inputForItemDelete(target, input.Name);
  RequireSameItem(remove, item);
  Error deleteErr = (*db)->DeleteItem(remove, closer_).error();
  if (deleteErr.ok()) {
    listener_->Forget(input.Name);
    return removed;
  }
  auto now = (*db)->Query(inputForGet(target, input.Name), closer_);
  if (now.ok() && now->Items.empty()) {
    listener_->Forget(input.Name);
    return removed;
  }
  const std::string cause =
      IsConditionFailed(deleteErr)
          ? Sprintf("secret %s changed while it was deleted, so nothing was deleted", input.Name)
          : Sprintf("Error deleting secret %s: %s; nothing was deleted", input.Name, deleteErr);
  return Wrapf(deleteErr, "%s%s", cause,
               UndoTombstone(**db, closer_, target, version, replaced, /*surely=*/true));
}

Error ManagerImpl::Delete(const std::string& name) {
  return DeleteSecret(DeleteSecretInput{name, config_.ActionUser}).error();
}

}  // namespace brimhaven::manager
