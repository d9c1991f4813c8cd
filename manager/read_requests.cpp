// The requests that read: a secret, its versions, the listings, the history and the checks.
#include <algorithm>

#include "manager/table_requests.h"

namespace brimhaven::manager {

namespace {

using aws::dynamodb::AttributeValue;
using aws::dynamodb::QueryInput;
using aws::dynamodb::ScanInput;

// The Query of `table` for the items of `name`, consistent: a read right after a write sees it.
QueryInput NameQuery(const std::string& table, const std::string& name) {
  // Base for the requests that look up one name. Callers add to it or override it: a range
  // condition, a limit, an order, or a weaker read. The alias #N is needed because "name" is a
  // reserved word in DynamoDB expressions.
  QueryInput input;
  input.TableName = table;
  input.KeyConditionExpression = "#N = :name";
  input.ExpressionAttributeNames = {{"#N", "name"}};
  input.ExpressionAttributeValues = {{":name", AttributeValue::S(name)}};
  input.ConsistentRead = true;
  input.ReturnConsumedCapacity = kConsumedCapacity;
  return input;
}

// Describes one page of a scan. ConsistentRead is left unset here, so the scan is eventually
// consistent unless the caller sets it, as inputForVerifyScan does.
ScanInput TableScan(const std::string& table) {
  ScanInput input;
  input.TableName = table;
  input.ReturnConsumedCapacity = kConsumedCapacity;
  return input;
}

// Leaves the key condition to the caller; a Query without one is rejected. ConsistentRead stays
// unset, unlike in NameQuery, since DynamoDB refuses consistent reads on a global secondary index.
QueryInput NamespaceIndexQuery(const RequestTarget& target) {
  QueryInput input;
  input.TableName = target.TableName;
  input.IndexName = kNamespaceIndex;
  input.ReturnConsumedCapacity = kConsumedCapacity;
  return input;
}

}  // namespace

// ---- reads ----

QueryInput inputForGet(const RequestTarget& target, const std::string& name) {
  return NameQuery(target.TableName, name);
}

QueryInput inputForGetVersion(const RequestTarget& target, const std::string& name,
                              std::int64_t version) {
  QueryInput input = NameQuery(target.AuditTableName(), name);
  // Replaces the name-only condition but keeps its #N and :name entries, which the new text still
  // uses. With both name and updated_at fixed, a version that does not exist gives an empty
  // result, not an error.
  input.KeyConditionExpression = "#N = :name AND updated_at = :updated_at";
  input.ExpressionAttributeValues[":updated_at"] = AttributeValue::N(std::to_string(version));
  return input;
}

QueryInput inputForGetVersionsEncrypted(const RequestTarget& target, const std::string& name,
                                        std::int64_t limit, std::int64_t offsetKey) {
  QueryInput input = NameQuery(target.AuditTableName(), name);
  input.Limit = QueryPageLimit(limit);
  // Newest first, by descending updated_at.
  input.ScanIndexForward = false;
  // The start key is exclusive: with versions 10, 20 and 30, an offsetKey of 30 yields 20 and then
  // 10. Zero or a negative offset starts at the newest version.
  if (offsetKey > 0) input.ExclusiveStartKey = VersionKey(name, offsetKey);
  return input;
}

QueryInput inputForNewestVersionStamp(const RequestTarget& target, const std::string& name) {
  // Limit 1 in descending order leaves just the newest version. The projection then cuts the
  // answer to its updated_at, and #U joins #N in the alias map because the key condition still
  // needs #N.
  QueryInput input = inputForGetVersionsEncrypted(target, name, 1, 0);
  input.ProjectionExpression = "#U";
  input.ExpressionAttributeNames["#U"] = "updated_at";
  return input;
}

aws::dynamodb::BatchGetItemInput inputForCrossEnvironmentLookup(
    const RequestTarget& target, const std::vector<std::string>& names) {
  aws::dynamodb::KeysAndAttributes keys;
  keys.Keys.reserve(names.size());
  for (const std::string& name : names) keys.Keys.push_back(NameKey(name));
  // Fetches just the two attributes that CrossEnvironmentSecretsSet reads, so no sealed values
  // travel.
  keys.ProjectionExpression = "#N,cross_env";
  keys.ExpressionAttributeNames = {{"#N", "name"}};
  aws::dynamodb::BatchGetItemInput input;
  input.RequestItems.emplace(target.TableName, std::move(keys));
  return input;
}

QueryInput inputForHistory(const RequestTarget& target, const std::string& name,
                           std::int64_t limit) {
  QueryInput input = NameQuery(target.AuditTableName(), name);
  input.ScanIndexForward = false;
  // The cap is applied in 64 bits before the narrowing cast, so a limit of 5000000000 becomes 1000
  // instead of a wrapped number. Zero or less sets no Limit, leaving the page bounded by
  // DynamoDB's own size cap.
  if (limit > 0) input.Limit = static_cast<std::int32_t>(std::min<std::int64_t>(limit, 1000));
  return input;
}

// ---- listings ----

ScanInput inputForList(const RequestTarget& target) { return TableScan(target.TableName); }

ScanInput inputForListNamespaces(const RequestTarget& target) {
  return TableScan(target.NamespaceTableName());
}

QueryInput inputForListNamespace(const RequestTarget& target, const std::string& secretNamespace) {
  QueryInput input = NamespaceIndexQuery(target);
  input.KeyConditionExpression = "namespace = :namespace";
  input.ExpressionAttributeValues = {{":namespace", AttributeValue::S(secretNamespace)}};
  return input;
}

QueryInput inputForListPrefix(const RequestTarget& target, const std::string& secretNamespace,
                              const std::string& prefix) {
  QueryInput input = NamespaceIndexQuery(target);
  input.KeyConditionExpression = "#NS = :namespace";
  input.ExpressionAttributeNames = {{"#NS", "namespace"}};
  input.ExpressionAttributeValues = {{":namespace", AttributeValue::S(secretNamespace)}};
  // The condition, its alias and its value are added together, because DynamoDB rejects a request
  // that defines names or values no expression uses. Without a prefix the whole namespace is
  // listed.
  if (!prefix.empty()) {
    input.KeyConditionExpression += " AND begins_with(#N, :prefix)";
    input.ExpressionAttributeNames["#N"] = "name";
    input.ExpressionAttributeValues[":prefix"] = AttributeValue::S(prefix);
  }
  return input;
}

// ---- checks ----

ScanInput inputForStatusScan(const std::string& table) {
  ScanInput input = TableScan(table);
  input.Limit = 1;
  return input;
}

QueryInput inputForStatusQuery(const RequestTarget& target) {
  // The lookup does not depend on the name being present: a missing item still gives a successful,
  // empty answer.
  QueryInput input = NameQuery(target.TableName, "fakevalue");
  input.Limit = 1;
  // Undoes the consistent read set by NameQuery; an eventually consistent one costs half the read
  // capacity.
  input.ConsistentRead = false;
  return input;
}

ScanInput inputForVerifyScan(const std::string& table) {
  ScanInput input = TableScan(table);
  // Makes the scan reflect writes that completed before it began.
  input.ConsistentRead = true;
  return input;
}

ScanInput inputForVerifyAuditScan(const RequestTarget& target) {
  ScanInput input = inputForVerifyScan(target.AuditTableName());
  // Keeps the sealed value and its data key in the result, along with the identifying attributes.
  // The aliases stand for name, value and key, which are DynamoDB reserved words. The consistent
  // read comes from inputForVerifyScan.
  input.ProjectionExpression = "#N, updated_at, #V, #K, key_arn, tombstone";
  input.ExpressionAttributeNames = {{"#N", "name"}, {"#V", "value"}, {"#K", "key"}};
  return input;
}

}  // namespace brimhaven::manager
