// A secret's versions as the audit table tells them, newest first, without decrypting anything:
// what a person asks when they want to know who changed a secret and when.
#include "core/format.h"
#include "manager/dynamo_secret.h"
#include "manager/manager_impl.h"
#include "manager/table_pages.h"
#include "manager/table_requests.h"

namespace brimhaven::manager {

namespace {

using aws::dynamodb::AttributeMap;
using aws::dynamodb::QueryInput;

}  // namespace

Result<std::vector<HistoryEntry>> ManagerImpl::History(const std::string& secretName,
                                                       std::int64_t limit) {
  if (limit < 0) return ErrNegativeLimit;
  auto db = dynamoDB();
  if (!db.ok()) return db.error();

  // The main item tells which version is current; a missing or unreadable one means none is.
  std::int64_t current = 0;
  auto main = GetEncrypted(secretName);
  if (main.ok() && *main) {
    current = (*main)->UpdatedAt;
  } else if (!main.ok() && main.error() != ErrSecretTombstoned) {
    return main.error();
  }

  std::vector<HistoryEntry> entries;
  // Stops the page walk once the caller has what it asked for; never a failure of its own.
  const Error enough = Error::New("history: enough entries");
  Error err = ForEachPage(
      inputForHistory(RequestTarget::From(config_), secretName, limit),
      [&](const QueryInput& page) { return (*db)->Query(page, closer_); },
      [&](const AttributeMap& item) -> Error {
        auto audit = dynamoSecretAudit::FromItem(item);
        if (!audit.ok()) {
          auto at = item.find("updated_at");
          const std::string* version = at == item.end() ? nullptr : at->second.GetN();
          return Wrapf(audit.error(), "audit entry %s of %s cannot be read: %s",
                       version ? *version : "(no updated_at)", secretName, audit.error());
        }
        HistoryEntry entry;
        entry.Version = audit->UpdatedAt;
        entry.ActionUser = audit->ActionUser;
        entry.ServiceName = audit->ServiceName;
        entry.PreviousVersion = audit->PreviousVersion;
        entry.Tombstone = audit->Tombstone;
        entry.Class = static_cast<SecretClass>(audit->Class);
        entry.Current = current != 0 && audit->UpdatedAt == current && !audit->Tombstone;
        entries.push_back(std::move(entry));
        if (limit > 0 && static_cast<std::int64_t>(entries.size()) >= limit) return enough;
        return Error();
      });
  if (!err.ok() && err != enough) return err;
  return entries;
}

}  // namespace brimhaven::manager
