// The request builders of the reads, listings and checks, checked field by field: every field of
// the built request against the whole expected request, so that a field set where it must not be
// fails as much as one left out.
#include <gtest/gtest.h>

#include <climits>
#include <optional>

#include "manager/config.h"
#include "manager/table_requests.h"

namespace brimhaven::manager {
namespace {

using aws::dynamodb::AttributeMap;
using aws::dynamodb::BatchGetItemInput;
using aws::dynamodb::QueryInput;
using aws::dynamodb::ScanInput;
using AV = aws::dynamodb::AttributeValue;
using Names = aws::dynamodb::ExpressionAttributeNameMap;

const RequestTarget kTarget{"t", "billing", "arn:aws:iam::1:user/config-user", {3, 7}};

void ExpectSame(const QueryInput& got, const QueryInput& want) {
  EXPECT_EQ(got.TableName, want.TableName);
  EXPECT_EQ(got.IndexName, want.IndexName);
  EXPECT_EQ(got.KeyConditionExpression, want.KeyConditionExpression);
  EXPECT_EQ(got.FilterExpression, want.FilterExpression);
  EXPECT_EQ(got.ProjectionExpression, want.ProjectionExpression);
  EXPECT_EQ(got.ExpressionAttributeNames, want.ExpressionAttributeNames);
  EXPECT_EQ(got.ExpressionAttributeValues, want.ExpressionAttributeValues);
  EXPECT_EQ(got.ConsistentRead, want.ConsistentRead);
  EXPECT_EQ(got.ScanIndexForward, want.ScanIndexForward);
  EXPECT_EQ(got.Limit, want.Limit);
  EXPECT_EQ(got.ExclusiveStartKey, want.ExclusiveStartKey);
  EXPECT_EQ(got.Select, want.Select);
  EXPECT_EQ(got.ReturnConsumedCapacity, want.ReturnConsumedCapacity);
}

void ExpectSame(const ScanInput& got, const ScanInput& want) {
  EXPECT_EQ(got.TableName, want.TableName);
  EXPECT_EQ(got.IndexName, want.IndexName);
  EXPECT_EQ(got.FilterExpression, want.FilterExpression);
  EXPECT_EQ(got.ProjectionExpression, want.ProjectionExpression);
  EXPECT_EQ(got.ExpressionAttributeNames, want.ExpressionAttributeNames);
  EXPECT_EQ(got.ExpressionAttributeValues, want.ExpressionAttributeValues);
  EXPECT_EQ(got.ConsistentRead, want.ConsistentRead);
  EXPECT_EQ(got.Limit, want.Limit);
  EXPECT_EQ(got.ExclusiveStartKey, want.ExclusiveStartKey);
  EXPECT_EQ(got.Select, want.Select);
  EXPECT_EQ(got.ReturnConsumedCapacity, want.ReturnConsumedCapacity);
}

const Names kName = {{"#N", "name"}};
const AttributeMap kNameValue = {{":name", AV::S("team/db")}};

// The audit table's Query of "team/db", newest first: the shape the versions and the history
// share.
QueryInput NewestFirst(std::optional<std::int32_t> limit) {
  return {.TableName = "t_audit",
          .KeyConditionExpression = "#N = :name",
          .ExpressionAttributeNames = kName,
          .ExpressionAttributeValues = kNameValue,
          .ConsistentRead = true,
          .ScanIndexForward = false,
          .Limit = limit,
          .ReturnConsumedCapacity = "INDEXES"};
}

template <typename Change>
QueryInput With(QueryInput input, const Change& change) {
  change(input);
  return input;
}

TEST(ReadRequests, QueriesAsSent) {
  const struct {
    const char* what;
    QueryInput got;
    QueryInput want;
  } cases[] = {
      {"get",
       inputForGet(kTarget, "team/db"),
       {.TableName = "t",
        .KeyConditionExpression = "#N = :name",
        .ExpressionAttributeNames = kName,
        .ExpressionAttributeValues = kNameValue,
        .ConsistentRead = true,
        .ReturnConsumedCapacity = "INDEXES"}},
      {"one version",
       inputForGetVersion(kTarget, "team/db", 1700000000),
       {.TableName = "t_audit",
        .KeyConditionExpression = "#N = :name AND updated_at = :updated_at",
        .ExpressionAttributeNames = kName,
        .ExpressionAttributeValues = {{":name", AV::S("team/db")},
                                      {":updated_at", AV::N("1700000000")}},
        .ConsistentRead = true,
        .ReturnConsumedCapacity = "INDEXES"}},
      {"versions from the newest", inputForGetVersionsEncrypted(kTarget, "team/db", 10, 0),
       NewestFirst(10)},
      {"versions after a negative offset: from the newest",
       inputForGetVersionsEncrypted(kTarget, "team/db", 10, -5), NewestFirst(10)},
      {"versions after an offset, more than a page can ask for",
       inputForGetVersionsEncrypted(kTarget, "team/db", std::int64_t{INT32_MAX} + 1, 1700000000),
       With(NewestFirst(INT32_MAX),
            [](QueryInput& q) {
              q.ExclusiveStartKey = {{"name", AV::S("team/db")},
                                     {"updated_at", AV::N("1700000000")}};
            })},
      {"newest version stamp", inputForNewestVersionStamp(kTarget, "team/db"),
       With(NewestFirst(1),
            [](QueryInput& q) {
              q.ProjectionExpression = "#U";
              q.ExpressionAttributeNames["#U"] = "updated_at";
            })},
      {"whole history", inputForHistory(kTarget, "team/db", 0), NewestFirst(std::nullopt)},
      {"history of a few", inputForHistory(kTarget, "team/db", 5), NewestFirst(5)},
      {"history of many: pages of 1,000", inputForHistory(kTarget, "team/db", 5000),
       NewestFirst(1000)},
      {"a namespace",
       inputForListNamespace(kTarget, "team"),
       {.TableName = "t",
        .IndexName = "namespace_name",
        .KeyConditionExpression = "namespace = :namespace",
        .ExpressionAttributeValues = {{":namespace", AV::S("team")}},
        .ReturnConsumedCapacity = "INDEXES"}},
      {"a prefix",
       inputForListPrefix(kTarget, "team", "team/d"),
       {.TableName = "t",
        .IndexName = "namespace_name",
        .KeyConditionExpression = "#NS = :namespace AND begins_with(#N, :prefix)",
        .ExpressionAttributeNames = {{"#NS", "namespace"}, {"#N", "name"}},
        .ExpressionAttributeValues = {{":namespace", AV::S("team")}, {":prefix", AV::S("team/d")}},
        .ReturnConsumedCapacity = "INDEXES"}},
      {"an empty prefix: the whole namespace",
       inputForListPrefix(kTarget, "team", ""),
       {.TableName = "t",
        .IndexName = "namespace_name",
        .KeyConditionExpression = "#NS = :namespace",
        .ExpressionAttributeNames = {{"#NS", "namespace"}},
        .ExpressionAttributeValues = {{":namespace", AV::S("team")}},
        .ReturnConsumedCapacity = "INDEXES"}},
      {"health query",
       inputForStatusQuery(kTarget),
       {.TableName = "t",
        .KeyConditionExpression = "#N = :name",
        .ExpressionAttributeNames = kName,
        .ExpressionAttributeValues = {{":name", AV::S("fakevalue")}},
        .ConsistentRead = false,
        .Limit = 1,
        .ReturnConsumedCapacity = "INDEXES"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectSame(c.got, c.want);
  }
}

TEST(ReadRequests, ScansAsSent) {
  const struct {
    const char* what;
    ScanInput got;
    ScanInput want;
  } cases[] = {
      {"list", inputForList(kTarget), {.TableName = "t", .ReturnConsumedCapacity = "INDEXES"}},
      {"namespaces",
       inputForListNamespaces(kTarget),
       {.TableName = "t_namespaces", .ReturnConsumedCapacity = "INDEXES"}},
      {"health scan",
       inputForStatusScan("t_audit"),
       {.TableName = "t_audit", .Limit = 1, .ReturnConsumedCapacity = "INDEXES"}},
      {"verify scan",
       inputForVerifyScan("t_namespaces"),
       {.TableName = "t_namespaces", .ConsistentRead = true, .ReturnConsumedCapacity = "INDEXES"}},
      {"verify audit scan",
       inputForVerifyAuditScan(kTarget),
       {.TableName = "t_audit",
        .ProjectionExpression = "#N, updated_at, #V, #K, key_arn, tombstone",
        .ExpressionAttributeNames = {{"#N", "name"}, {"#V", "value"}, {"#K", "key"}},
        .ConsistentRead = true,
        .ReturnConsumedCapacity = "INDEXES"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectSame(c.got, c.want);
  }
}

// One key per name in the given order, duplicates kept: the lookup asks for what it was given.
TEST(ReadRequests, CrossEnvironmentLookupHasAKeyPerGivenName) {
  BatchGetItemInput input = inputForCrossEnvironmentLookup(kTarget, {"b/x", "a/y", "b/x"});
  EXPECT_TRUE(input.ReturnConsumedCapacity.empty());
  ASSERT_EQ(input.RequestItems.size(), 1u);
  ASSERT_EQ(input.RequestItems.count("t"), 1u);
  const aws::dynamodb::KeysAndAttributes& keys = input.RequestItems.at("t");
  EXPECT_EQ(keys.Keys,
            (std::vector<AttributeMap>{
                {{"name", AV::S("b/x")}}, {{"name", AV::S("a/y")}}, {{"name", AV::S("b/x")}}}));
  EXPECT_EQ(keys.ProjectionExpression, "#N,cross_env");
  EXPECT_EQ(keys.ExpressionAttributeNames, kName);
  EXPECT_TRUE(keys.AttributesToGet.empty());
  EXPECT_FALSE(keys.ConsistentRead.has_value());
}

TEST(RequestTarget, FromConfig) {
  Config cfg;
  cfg.TableName = "x";
  cfg.ServiceName = "svc";
  cfg.ActionUser = "arn:u";
  cfg.ProvisionedThroughputRead = 4;
  cfg.ProvisionedThroughputWrite = 9;
  RequestTarget t = RequestTarget::From(cfg);
  EXPECT_EQ(t.TableName, "x");
  EXPECT_EQ(t.AuditTableName(), "x_audit");
  EXPECT_EQ(t.NamespaceTableName(), "x_namespaces");
  EXPECT_EQ(t.ServiceName, "svc");
  EXPECT_EQ(t.ActionUser, "arn:u");
  EXPECT_EQ(t.Throughput.ReadCapacityUnits, 4);
  EXPECT_EQ(t.Throughput.WriteCapacityUnits, 9);

  EXPECT_EQ(QueryPageLimit(0), 0);
  EXPECT_EQ(QueryPageLimit(INT32_MAX), INT32_MAX);
  EXPECT_EQ(QueryPageLimit(std::int64_t{INT32_MAX} * 4), INT32_MAX);
}

}  // namespace
}  // namespace brimhaven::manager
