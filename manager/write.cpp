// Put, Post and the writes they share with revert: the main item, the audit entry and the
// namespace item, one request after the other.
#include "core/format.h"
#include "manager/manager.h"
#include "manager/write_requests.h"

namespace brimhaven::manager {

Error Manager::Put(Secret& secret) {
  Error err = measured("secret.put", {}, [&]() -> Error {
    if (Error sealErr = SealNewVersion(secret); !sealErr.ok()) return sealErr;
    return putItem(secret, true);
  });
  if (!err.ok()) return err;
  return cleanUpSecretColumns(closer::Background(), secret.Name);
}

Error Manager::Post(Secret& secret) {
  return measured("secret.post", {}, [&]() -> Error {
    auto existing = GetEncrypted(secret.Name);
    if (!existing.ok()) return existing.error();
    if (*existing) {
      return Errorf("Secret %s already found. Please use 'PATCH' to update a secret", secret.Name);
    }
    // No main item does not mean no audit entries: a deleted name keeps its tombstoned
    // versions, and a new one stamped in the same second would replace the newest of them.
    if (Error err = SealNewVersion(secret); !err.ok()) return err;
    return putItem(secret, true);
  });
}

Error Manager::putItem(Secret& secret, bool updateAuditTable) {
  const WriteTarget target = WriteTarget::From(config_);
  if (Error err = putItemWithMetrics(inputForPut(target, secret)); !err.ok()) return err;
  if (updateAuditTable) {
    auto audit = inputForAuditPut(target, secretToDynamodbSecretAudit(target, secret));
    if (Error err = putItemWithMetrics(audit); !err.ok()) return err;
  }
  return putItemWithMetrics(inputForNamespacePut(target, secret.Name));
}

Error Manager::setPreviousVersion(const Secret& secret, std::int64_t prevSecretVersion) {
  auto db = dynamoDB();
  if (!db.ok()) return db.error();
  return (*db)
      ->UpdateItem(InputForPreviousVersion(WriteTarget::From(config_), secret, prevSecretVersion))
      .error();
}

// Despite their names these record no metric: they send one request and turn its failure into
// the write error that names the table.
Error Manager::putItemWithMetrics(const aws::dynamodb::PutItemInput& input) {
  auto db = dynamoDB();
  Error err = db.ok() ? (*db)->PutItem(input).error() : db.error();
  if (!err.ok()) return Wrapf(err, "Error writing to %s: %s", input.TableName, err);
  return Error();
}

Error Manager::updateItemWithMetrics(const aws::dynamodb::UpdateItemInput& input) {
  auto db = dynamoDB();
  Error err = db.ok() ? (*db)->UpdateItem(input).error() : db.error();
  if (!err.ok()) return Wrapf(err, "Error writing to %s: %s", input.TableName, err);
  return Error();
}

}  // namespace brimhaven::manager
