// Put, Post and the writes they share with revert.
//
// Many writers share one environment, so a new version is claimed before it is made current:
// its audit entry is written only if no entry holds that name and second, and a writer that
// finds its second taken seals the value again at a later one. Only a claimed version reaches
// the main item, so the main item always holds the value of its own version's audit entry, and
// no acknowledged version is ever replaced by another.
#include "core/format.h"
#include "core/parse_int.h"
#include "manager/manager_impl.h"
#include "manager/name_rules.h"
#include "manager/table_requests.h"

namespace brimhaven::manager {

namespace {

// Each attempt waits for the next second; this many covers as many writers of one name at once.
constexpr int kMaxVersionAttempts = 10;

Error AlreadyFound(const std::string& name) {
  return Errorf("Secret %s already found. Please use 'PATCH' to update a secret", name);
}

}  // namespace

Error ManagerImpl::Put(Secret& secret) {
  if (Error invalid = CheckNewSecretName(secret.Name); !invalid.ok()) return invalid;
  Error err = measured("secret.put", {}, [&]() -> Error {
    if (Error claimErr = claimNewVersion(secret); !claimErr.ok()) return claimErr;
    return putItem(secret, MainItemExpectation::Anything());
  });
  if (!err.ok()) return err;
  return cleanUpSecretColumns(closer::Background(), secret.Name);
}

Error ManagerImpl::Post(Secret& secret) {
  if (Error invalid = CheckNewSecretName(secret.Name); !invalid.ok()) return invalid;
  return measured("secret.post", {}, [&]() -> Error {
    auto existing = GetEncrypted(secret.Name);
    if (!existing.ok()) return existing.error();
    if (*existing) return AlreadyFound(secret.Name);
    if (Error claimErr = claimNewVersion(secret, /*create=*/true); !claimErr.ok()) {
      return claimErr;
    }
    // The read above cannot see a create running beside this one: the main item is written
    // only if it still does not exist, and the loser gives its claimed version back.
    const std::string value = asDynamoSecret(secret).Value;
    Error err = putItem(secret, MainItemExpectation::Nothing());
    if (IsConditionFailed(err)) {
      auto own = holdsValue(inputForGet(RequestTarget::From(config_), secret.Name), value);
      if (!own.ok()) return own.error();
      if (*own) return Error();
      discardClaimedVersion(secret.Name, secret.UpdatedAt, value);
      return AlreadyFound(secret.Name);
    }
    return err;
  });
}

Error ManagerImpl::claimNewVersion(Secret& secret, bool create) {
  if (Error err = checkItemSizes(secret); !err.ok()) return err;
  const RequestTarget target = RequestTarget::From(config_);
  // Sealing wipes the plaintext; a retry seals the same value again, under a new data key whose
  // context names the new second.
  const SecureBytes plaintext = secret.Plaintext;
  std::int64_t taken = 0;
  for (int attempt = 1;; ++attempt) {
    if (attempt > 1) secret.Plaintext = plaintext;
    if (Error sealErr = SealNewVersion(secret, taken); !sealErr.ok()) return sealErr;
    if (Error sizeErr = checkItemSizes(secret); !sizeErr.ok()) return sizeErr;
    auto claim = inputForAuditPut(target, secretToDynamodbSecretAudit(target, secret));
    RequireAbsent(claim);
    Error err = putItemWithMetrics(claim);
    if (!IsConditionFailed(err)) return err;
    auto own = holdsValue(inputForGetVersion(target, secret.Name, secret.UpdatedAt),
                          asDynamoSecret(secret).Value);
    if (!own.ok()) return own.error();
    if (*own) return Error();
    // A new name's second taken is most likely another create of it: once that one's main
    // item is there, this create has lost and need not seal again.
    if (create) {
      auto existing = GetEncrypted(secret.Name);
      if (!existing.ok()) return existing.error();
      if (*existing) return AlreadyFound(secret.Name);
    }
    if (attempt == kMaxVersionAttempts) {
      return Wrapf(err, "error writing secret %s: other writers took each of the %d versions tried",
                   secret.Name, attempt);
    }
    taken = secret.UpdatedAt;
  }
}

// The namespace item goes first: once the main item is written the value is readable, and a
// failure after that must not leave a readable secret missing from the namespaces. A namespace
// item without a secret (the main write failed) only lists an empty namespace.
Error ManagerImpl::putItem(Secret& secret, const MainItemExpectation& expected) {
  const RequestTarget target = RequestTarget::From(config_);
  if (Error err = putItemWithMetrics(inputForNamespacePut(target, secret.Name)); !err.ok()) {
    return err;
  }
  auto main = inputForPut(target, secret);
  if (expected.absent) RequireAbsent(main);
  if (expected.version) RequireVersion(main, *expected.version);
  return putItemWithMetrics(main);
}

// A write whose answer was lost is sent again by the client's retries, and then finds its
// own item in the way: the sealed value, unique to each sealing, tells it from another's.
Result<bool> ManagerImpl::holdsValue(const aws::dynamodb::QueryInput& query,
                                     const std::string& value) {
  auto db = dynamoDB();
  if (!db.ok()) return db.error();
  auto found = (*db)->Query(query, closer_);
  if (!found.ok()) return found.error();
  if (found->Items.empty()) return false;
  auto it = found->Items.front().find("value");
  if (it == found->Items.front().end()) return false;
  const std::string* stored = it->second.GetS();
  return stored != nullptr && *stored == value;
}

void ManagerImpl::discardClaimedVersion(const std::string& name, std::int64_t updatedAt,
                                        const std::string& value) {
  auto db = dynamoDB();
  Error err = db.ok() ? (*db)
                            ->DeleteItem(inputForClaimedVersionDelete(RequestTarget::From(config_),
                                                                      name, updatedAt, value),
                                         closer_)
                            .error()
                      : db.error();
  // What is left is a version that was never current: listed among the versions, harmless to
  // every read.
  if (!err.ok()) {
    logger_->Warnf("could not remove version %d of %s, which never became current: %s",
                   {updatedAt, name, err});
  }
}

Result<std::int64_t> ManagerImpl::setPreviousVersion(const Secret& secret,
                                                     std::int64_t prevSecretVersion) {
  auto db = dynamoDB();
  if (!db.ok()) return db.error();
  auto link = inputForPreviousVersion(RequestTarget::From(config_), secret, prevSecretVersion);
  // An entry given back meanwhile is not brought back as a stub holding one attribute.
  RequireExists(link);
  auto out = (*db)->UpdateItem(link, closer_);
  if (!out.ok()) return out.error();
  auto old = out->Attributes.find("previous_version");
  const std::string* n = old == out->Attributes.end() ? nullptr : old->second.GetN();
  auto parsed = n ? ParseInt64(*n) : Result<std::int64_t>(std::int64_t{0});
  return parsed.ok() ? *parsed : 0;
}

// Despite their names these record no metric: they send one request and turn its failure into
// the write error that names the table.
Error ManagerImpl::putItemWithMetrics(const aws::dynamodb::PutItemInput& input) {
  auto db = dynamoDB();
  Error err = db.ok() ? (*db)->PutItem(input, closer_).error() : db.error();
  if (!err.ok()) return Wrapf(err, "Error writing to %s: %s", input.TableName, err);
  return Error();
}

Error ManagerImpl::updateItemWithMetrics(const aws::dynamodb::UpdateItemInput& input) {
  auto db = dynamoDB();
  Error err = db.ok() ? (*db)->UpdateItem(input, closer_).error() : db.error();
  if (!err.ok()) return Wrapf(err, "Error writing to %s: %s", input.TableName, err);
  return Error();
}

}  // namespace brimhaven::manager
