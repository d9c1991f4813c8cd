#include <charconv>

#include "core/format.h"
#include "inventory/heartbeat/api.h"
#include "manager/dynamo_secret.h"
#include "manager/manager_impl.h"
#include "manager/name_rules.h"
#include "manager/table_requests.h"
#include "manager/update_listener.h"

namespace brimhaven::manager {

namespace {

using aws::dynamodb::AttributeMap;
using aws::dynamodb::QueryInput;

Result<std::int64_t> ParseUpdatedAt(const AttributeMap& key) {
  auto it = key.find("updated_at");
  const std::string* n = it == key.end() ? nullptr : it->second.GetN();
  if (n == nullptr) return Error::New("last evaluated key has no numeric updated_at");
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(n->data(), n->data() + n->size(), value);
  // from_chars stops at the first character it cannot use, so for "17x" it yields 17 without an
  // error; only the comparison of ptr with the end refuses it. A number too large for 64 bits sets
  // ec and gets the same message.
  if (ec != std::errc() || ptr != n->data() + n->size() || n->empty()) {
    return Errorf("strconv.ParseInt: parsing \"%s\": invalid syntax", *n);
  }
  return value;
}

}  // namespace

// ---- internal steps ----

Result<std::shared_ptr<Secret>> ManagerImpl::QueryOne(const QueryInput& input) {
  auto db = dynamoDB();
  if (!db.ok()) return db.error();
  auto out = (*db)->Query(input, closer_);
  if (!out.ok()) return out.error();
  if (out->Count < 1 || out->Items.empty()) return std::shared_ptr<Secret>();
  auto secret = unmarshalSecret(out->Items.front());
  if (!secret.ok()) return secret.error();
  return std::make_shared<Secret>(std::move(*secret));
}

Result<std::shared_ptr<Secret>> ManagerImpl::get(const std::string& name) {
  if (!IsStorableName(name)) return std::shared_ptr<Secret>();
  return QueryOne(inputForGet(RequestTarget::From(config_), name));
}

Result<std::shared_ptr<Secret>> ManagerImpl::getVersion(const std::string& name,
                                                        std::int64_t version) {
  if (!IsStorableName(name)) return std::shared_ptr<Secret>();
  return QueryOne(inputForGetVersion(RequestTarget::From(config_), name, version));
}

// DynamoDB ends a Query page at 1 MB of items, measured before any projection, so a few large
// versions fill a page long before `limit`: the pages are followed until `limit` versions were
// read or none are left, and NextKey is set only when more may follow.
Result<VersionsPage> ManagerImpl::getVersions(const std::string& name, std::int64_t limit,
                                              std::int64_t offsetKey) {
  if (limit < 1) return ErrNegativeLimit;
  VersionsPage page;
  page.Limit = limit;
  page.OffsetKey = offsetKey;
  if (!IsStorableName(name)) return page;
  auto db = dynamoDB();
  if (!db.ok()) return db.error();

  QueryInput input =
      inputForGetVersionsEncrypted(RequestTarget::From(config_), name, limit, offsetKey);
  std::int64_t read = 0;
  for (;;) {
    auto out = (*db)->Query(input, closer_);
    if (!out.ok()) return out.error();
    read += static_cast<std::int64_t>(out->Items.size());
    for (const AttributeMap& item : out->Items) {
      auto secret = unmarshalSecret(item);
      if (secret.ok()) {
        page.Secrets.push_back(std::move(*secret));
      } else if (secret.error() != ErrSecretTombstoned) {
        return secret.error();
      }
    }
    if (out->LastEvaluatedKey.empty()) break;
    auto next = ParseUpdatedAt(out->LastEvaluatedKey);
    if (!next.ok()) return next.error();
    if (read >= limit) {
      page.NextKey = *next;
      break;
    }
    input.Limit = QueryPageLimit(limit - read);
    input.ExclusiveStartKey = std::move(out->LastEvaluatedKey);
  }
  return page;
}

// ---- operations ----

Result<std::shared_ptr<const Secret>> ManagerImpl::Get(const std::string& secretName) {
  std::shared_ptr<const Secret> result;
  Error err = measured("secret.get", {}, [&]() -> Error {
    std::shared_ptr<manager::cache> c;
    if (auto cached = listener_->Lookup(secretName, &c)) {
      result = std::move(cached);
      return Error();
    }
    // Begun before the table read: an update that arrives while the read is in flight may
    // describe a newer value than the one read, and then the record must not be kept.
    cache::PendingRead pending = c->BeginRead(secretName);
    auto fetched = get(secretName);
    if (!fetched.ok()) {
      return Wrapf(fetched.error(), "Failed to fetch secret %s. Error was: %s", secretName,
                   fetched.error());
    }
    std::shared_ptr<Secret> secret = std::move(*fetched);
    // A secret was found: for a caller that reports right after reading, the metrics and the
    // heartbeat report follow its decryption, and their credentials can be on the way meanwhile.
    if (secret && config_.PrefetchReportCredentials) StartPrefetchingReportCredentials();
    if (Error decryptErr = Decrypt(secret.get()); !decryptErr.ok()) {
      return Wrapf(decryptErr, "Failed to decrypt secret %s. Error was: %s ", secretName,
                   decryptErr);
    }
    c->Store(std::move(pending), secret);
    if (secret && inventoryClient_) {
      inventoryClient_->UpdateHeartbeat(heartbeat::Secret{secret->Name, secret->UpdatedAt, 0});
    }
    result = std::move(secret);
    return Error();
  });
  if (!err.ok()) return err;
  return result;
}

Result<std::shared_ptr<Secret>> ManagerImpl::GetVersion(const std::string& secretName,
                                                        std::int64_t version) {
  std::shared_ptr<Secret> result;
  Error err = measured("secret.get", {}, [&]() -> Error {
    auto fetched = getVersion(secretName, version);
    if (!fetched.ok()) return fetched.error();
    result = std::move(*fetched);
    return Decrypt(result.get());
  });
  if (!err.ok()) return err;
  return result;
}

Result<VersionsPage> ManagerImpl::GetVersionsEncrypted(const std::string& secretName,
                                                       std::int64_t limit, std::int64_t offsetKey) {
  std::optional<VersionsPage> page;
  Error err = measured("secret.get.versions.encrypted", {}, [&]() -> Error {
    auto got = getVersions(secretName, limit, offsetKey);
    if (!got.ok()) return got.error();
    page = std::move(*got);
    return Error();
  });
  if (!err.ok()) return err;
  return std::move(*page);
}

Result<std::shared_ptr<Secret>> ManagerImpl::GetEncrypted(const std::string& secretName) {
  return get(secretName);
}

Result<bool> ManagerImpl::Exist(const std::string& secretName) {
  auto secret = get(secretName);
  if (!secret.ok()) return secret.error();
  return *secret != nullptr;
}

Result<std::set<std::string>> ManagerImpl::CrossEnvironmentSecretsSet(
    const std::vector<std::string>& secretNames) {
  std::set<std::string> names;
  if (secretNames.empty()) return names;
  auto db = dynamoDB();
  if (!db.ok()) return db.error();

  const std::string table = TableName();
  auto input = inputForCrossEnvironmentLookup(RequestTarget::From(config_), secretNames);

  while (!input.RequestItems.empty()) {
    auto out = (*db)->BatchGetItem(input, closer_);
    if (!out.ok()) return out.error();
    auto found = out->Responses.find(table);
    if (found != out->Responses.end()) {
      for (const AttributeMap& item : found->second) {
        auto record = dynamoSecret::FromItem(item);
        if (!record.ok()) return record.error();
        if (record->CrossEnv) names.insert(record->Name);
      }
    }
    // Keys DynamoDB did not get to are asked for again at once. (An answer that holds nothing
    // for the table but still reports unprocessed keys is not the end of the lookup.)
    input.RequestItems = std::move(out->UnprocessedKeys);
  }
  return names;
}

}  // namespace brimhaven::manager
