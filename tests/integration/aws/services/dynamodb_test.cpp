/*
 * Runs the DynamoDB client against one real table on the local stack, from table creation through
 * reads, writes, paging and error replies. The fixture creates the table before the first test and
 * waits until it is active; the tests then share it and stay apart by writing under different hash
 * keys such as "types" or "paged". Queries on one hash key can therefore expect exact counts,
 * while a scan or a table listing also meets data from elsewhere and is checked more loosely. A
 * new test needs a hash key of its own.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "aws/services/dynamodb/client.h"
#include "tests/integration/aws/services/session_fixture.h"
#include "tests/support/test_util.h"

namespace brimhaven::aws::dynamodb {
namespace {

using testing::StackSession;
using AV = AttributeValue;

// One table for the whole program: name (hash) + version (range), a GSI and a stream.
class DynamoDBIntegration : public ::testing::Test {
 protected:
  // GoogleTest calls this once, before the first test of the suite and before a fixture object
  // exists, hence the local client instead of db_.
  static void SetUpTestSuite() {
    // The process id keeps two test programs running at the same time from creating the same
    // table.
    table_ = "bh-aws-it-" + std::to_string(::getpid());
    Client db(StackSession());
    CreateTableInput in;
    in.TableName = table_;
    // DynamoDB wants definitions for key attributes alone and rejects unused ones. "namespace" is
    // listed because the index hashes on it; other item attributes need no declaration.
    in.AttributeDefinitions = {{"name", "S"}, {"version", "N"}, {"namespace", "S"}};
    in.KeySchema = {{"name", "HASH"}, {"version", "RANGE"}};
    in.GlobalSecondaryIndexes = {{"namespace_name",
                                  {{"namespace", "HASH"}, {"name", "RANGE"}},
                                  {"INCLUDE", {"version"}},
                                  ProvisionedThroughput{2, 3}}};
    // Read and write units differ (4 and 5) so that a mix-up of the two fails in
    // DescribeTableReportsTheDefinition.
    in.ProvisionedThroughput = ProvisionedThroughput{4, 5};
    in.StreamSpecification = StreamSpecification{true, "NEW_AND_OLD_IMAGES"};
    auto created = db.CreateTable(in, closer::Background());
    ASSERT_OK(created);
    ASSERT_TRUE(created->TableDescription.has_value());
    EXPECT_EQ(created->TableDescription->TableName, table_);
    // Starts out as success and is overwritten if a DescribeTable call fails inside the wait
    // below.
    Error failed;
    const bool active = ::brimhaven::testing::Eventually([&] {
      auto d = db.DescribeTable({table_}, closer::Background());
      if (!d.ok()) failed = d.error();
      // An error also ends the wait by returning true. The assertion on the stored error therefore
      // has to come before the one on active, which would pass in that case; a table that merely
      // stays in another status falls through to the second.
      return !d.ok() || (d->Table && d->Table->TableStatus == "ACTIVE");
    });
    ASSERT_OK(failed);
    ASSERT_TRUE(active) << "table never became active";
  }

  // Builds the full primary key. DynamoDB numbers travel as decimal text, so version 1 becomes N
  // "1". The tests also use the result as the start of a whole item and add attributes to it.
  static AttributeMap Key(const std::string& name, int version) {
    return {{"name", AV::S(name)}, {"version", AV::N(std::to_string(version))}};
  }

  static std::string table_;
  // GoogleTest constructs a new fixture for each test, so the client and its session are fresh
  // every time, while the static table name carries over.
  Client db_{StackSession()};
};
std::string DynamoDBIntegration::table_;

TEST_F(DynamoDBIntegration, DescribeTableReportsTheDefinition) {
  auto out = db_.DescribeTable({table_}, closer::Background());
  ASSERT_OK(out);
  const TableDescription& t = *out->Table;
  EXPECT_EQ(t.KeySchema.size(), 2u);
  EXPECT_EQ(t.KeySchema[0].AttributeName, "name");
  EXPECT_EQ(t.KeySchema[0].KeyType, "HASH");
  ASSERT_EQ(t.GlobalSecondaryIndexes.size(), 1u);
  EXPECT_EQ(t.GlobalSecondaryIndexes[0].IndexName, "namespace_name");
  EXPECT_EQ(t.GlobalSecondaryIndexes[0].Projection.ProjectionType, "INCLUDE");
  EXPECT_EQ(t.GlobalSecondaryIndexes[0].Projection.NonKeyAttributes,
            std::vector<std::string>{"version"});
  ASSERT_TRUE(t.ProvisionedThroughput.has_value());
  EXPECT_EQ(t.ProvisionedThroughput->ReadCapacityUnits, 4);
  EXPECT_EQ(t.ProvisionedThroughput->WriteCapacityUnits, 5);
  ASSERT_TRUE(t.StreamSpecification.has_value());
  EXPECT_TRUE(t.StreamSpecification->StreamEnabled);
  EXPECT_EQ(t.StreamSpecification->StreamViewType, "NEW_AND_OLD_IMAGES");
  EXPECT_FALSE(t.LatestStreamArn.empty());
  EXPECT_TRUE(t.CreationDateTime.has_value());
}

TEST_F(DynamoDBIntegration, EveryAttributeTypeRoundTrips) {
  AttributeMap item = Key("types", 1);
  item["namespace"] = AV::S("types");
  item["s"] = AV::S("text with ünïcode and \"quotes\"");
  // DynamoDB accepts an empty string here because this attribute is not part of a key of the table
  // or its index.
  item["empty"] = AV::S("");
  // 29 significant digits, within DynamoDB's limit of 38 but far beyond the roughly 17 a double
  // can hold. Passing through a floating-point type anywhere on the way would change the text.
  item["n"] = AV::N("-12345678901234567890.123456789");
  // Holds a zero byte and bytes that are not valid UTF-8, so it survives only if the length is
  // kept and the bytes are encoded for JSON.
  item["b"] = AV::B(Blob{0, 1, 2, 0xFF, 0x80});
  item["ss"] = AV::SS({"a", "b"});
  item["ns"] = AV::NS({"1", "2.5"});
  item["bs"] = AV::BS({Blob{1}, Blob{2, 3}});
  // Nests a list in a map and an empty map in that list, so encoding and decoding have to recurse
  // and keep empty containers.
  item["m"] = AV::M({{"inner", AV::L({AV::Bool(true), AV::Null(), AV::M({})})}});
  item["l"] = AV::L({});
  item["t"] = AV::Bool(false);
  item["nul"] = AV::Null();
  auto put = db_.PutItem({.TableName = table_, .Item = item, .ReturnConsumedCapacity = "INDEXES"},
                         closer::Background());
  ASSERT_OK(put);
  ASSERT_TRUE(put->ConsumedCapacity.has_value());
  EXPECT_EQ(put->ConsumedCapacity->TableName, table_);

  QueryInput q;
  q.TableName = table_;
  // "name" is a reserved word in DynamoDB expressions, so it has to be written through a
  // placeholder.
  q.KeyConditionExpression = "#N = :name";
  q.ExpressionAttributeNames = {{"#N", "name"}};
  q.ExpressionAttributeValues = {{":name", AV::S("types")}};
  // Without a strongly consistent read, DynamoDB may answer from a copy that has not yet seen the
  // PutItem above.
  q.ConsistentRead = true;
  auto out = db_.Query(q, closer::Background());
  ASSERT_OK(out);
  ASSERT_EQ(out->Count, 1);
  ASSERT_EQ(out->Items.size(), 1u);
  const AttributeMap& got = out->Items[0];
  // Walks the attributes that were sent and looks each up in the reply, so a lost attribute is
  // named in the failure.
  for (const auto& [name, value] : item) {
    ASSERT_TRUE(got.count(name)) << name;
    // Sets are compared by type alone, since a comparison of values could fail on order.
    if (name == "ss" || name == "ns" || name == "bs") {
      EXPECT_EQ(got.at(name).type(), value.type()) << name;  // sets come back in any order
    } else {
      EXPECT_EQ(got.at(name), value) << name;
    }
  }
  // Numbers keep their digits.
  EXPECT_EQ(*got.at("n").GetN(), "-12345678901234567890.123456789");
}

TEST_F(DynamoDBIntegration, QueryPagesNewestFirstAndScanPages) {
  for (int v = 1; v <= 5; ++v) {
    AttributeMap item = Key("paged", v);
    item["namespace"] = AV::S("paged");
    ASSERT_OK(db_.PutItem({.TableName = table_, .Item = item}, closer::Background()));
  }
  QueryInput q;
  q.TableName = table_;
  q.KeyConditionExpression = "#N = :name";
  q.ExpressionAttributeNames = {{"#N", "name"}};
  q.ExpressionAttributeValues = {{":name", AV::S("paged")}};
  // Reads the range key downwards. With five versions and a limit of 2 the pages are 5 and 4, then
  // 3 and 2, then 1.
  q.ScanIndexForward = false;
  q.Limit = 2;
  std::vector<std::string> versions;
  // The loop normally ends on an empty LastEvaluatedKey. The cap of 10 pages turns a key that
  // never becomes empty into a failed comparison instead of an endless loop.
  for (int page = 0; page < 10; ++page) {
    auto out = db_.Query(q, closer::Background());
    ASSERT_OK(out);
    for (const auto& item : out->Items) versions.push_back(*item.at("version").GetN());
    if (out->LastEvaluatedKey.empty()) break;
    // The returned key is the last item read, and the next page starts after it. The other query
    // fields must stay the same between pages.
    q.ExclusiveStartKey = out->LastEvaluatedKey;
  }
  EXPECT_EQ(versions, (std::vector<std::string>{"5", "4", "3", "2", "1"}));

  // The index, with a projection.
  QueryInput byNamespace;
  byNamespace.TableName = table_;
  byNamespace.IndexName = "namespace_name";
  byNamespace.KeyConditionExpression = "namespace = :ns";
  byNamespace.ExpressionAttributeValues = {{":ns", AV::S("paged")}};
  // A query on a global index can return just what the index holds. "version" is there through the
  // INCLUDE projection; strongly consistent reads are not available on such an index, so none is
  // asked for.
  byNamespace.ProjectionExpression = "version";
  auto indexed = db_.Query(byNamespace, closer::Background());
  ASSERT_OK(indexed);
  EXPECT_EQ(indexed->Count, 5);

  ScanInput scan;
  scan.TableName = table_;
  // One item per page forces many round trips, which tests the hand-over of the key between pages.
  scan.Limit = 1;
  scan.ReturnConsumedCapacity = "TOTAL";
  int seen = 0;
  for (int page = 0; page < 100; ++page) {
    auto out = db_.Scan(scan, closer::Background());
    ASSERT_OK(out);
    seen += out->Count;
    ASSERT_TRUE(out->ConsumedCapacity.has_value());
    if (out->LastEvaluatedKey.empty()) break;
    scan.ExclusiveStartKey = out->LastEvaluatedKey;
  }
  // A scan covers the whole table, including items left by other tests, so five is a lower bound.
  EXPECT_GE(seen, 5);
}

TEST_F(DynamoDBIntegration, UpdateAndDeleteReturnValues) {
  AttributeMap item = Key("update", 1);
  item["namespace"] = AV::S("update");
  item["gone"] = AV::S("soon");
  ASSERT_OK(db_.PutItem({.TableName = table_, .Item = item}, closer::Background()));

  UpdateItemInput u;
  u.TableName = table_;
  u.Key = Key("update", 1);
  // One expression sets two attributes and removes a third. ALL_NEW then returns the entire item
  // as it stands afterwards, which lets the absence of "gone" be checked without a further read.
  u.UpdateExpression = "SET #pv = :pv, extra = :e REMOVE gone";
  u.ExpressionAttributeNames = {{"#pv", "previous_version"}};
  u.ExpressionAttributeValues = {{":pv", AV::N("0")}, {":e", AV::B(ToBlob("x"))}};
  u.ReturnValues = "ALL_NEW";
  u.ReturnConsumedCapacity = "INDEXES";
  auto updated = db_.UpdateItem(u, closer::Background());
  ASSERT_OK(updated);
  EXPECT_EQ(updated->Attributes.at("previous_version"), AV::N("0"));
  EXPECT_EQ(updated->Attributes.count("gone"), 0u);

  // ALL_OLD returns the item as it was just before deletion, so finding "extra" also proves that
  // the update was stored.
  auto deleted =
      db_.DeleteItem({.TableName = table_, .Key = Key("update", 1), .ReturnValues = "ALL_OLD"},
                     closer::Background());
  ASSERT_OK(deleted);
  EXPECT_EQ(deleted->Attributes.at("extra"), AV::B(ToBlob("x")));

  // The item is already gone at this point, so attribute_exists is false. Without the condition,
  // DynamoDB treats deleting an absent item as a success.
  DeleteItemInput conditional;
  conditional.TableName = table_;
  conditional.Key = Key("update", 1);
  conditional.ConditionExpression = "attribute_exists(#n)";
  conditional.ExpressionAttributeNames = {{"#n", "name"}};
  auto failed = db_.DeleteItem(conditional, closer::Background());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code(), "ConditionalCheckFailedException") << failed.error().message();
  EXPECT_EQ(failed.error().http_status(), 400);
}

TEST_F(DynamoDBIntegration, BatchGetItemReturnsFoundItemsByTable) {
  for (int v = 1; v <= 3; ++v) {
    AttributeMap item = Key("batch", v);
    item["namespace"] = AV::S("batch");
    item["cross_env"] = AV::Bool(v == 2);
    ASSERT_OK(db_.PutItem({.TableName = table_, .Item = item}, closer::Background()));
  }
  BatchGetItemInput in;
  KeysAndAttributes keys;
  // Version 99 is never written. A key without an item is simply left out of the responses and is
  // not reported as unprocessed, so three keys give two items.
  keys.Keys = {Key("batch", 1), Key("batch", 2), Key("batch", 99)};
  keys.ProjectionExpression = "#N, version, cross_env";
  keys.ExpressionAttributeNames = {{"#N", "name"}};
  in.RequestItems[table_] = keys;
  auto out = db_.BatchGetItem(in, closer::Background());
  ASSERT_OK(out);
  ASSERT_EQ(out->Responses.count(table_), 1u);
  EXPECT_EQ(out->Responses[table_].size(), 2u);
  for (const auto& item : out->Responses[table_]) {
    EXPECT_EQ(item.count("namespace"), 0u) << "projection ignored";
  }
  EXPECT_TRUE(out->UnprocessedKeys.empty());
}

TEST_F(DynamoDBIntegration, ListTablesPagesWithLimit) {
  std::vector<std::string> names;
  ListTablesInput in;
  // One name per page makes the listing span several calls as soon as the stack has two tables.
  in.Limit = 1;
  for (int page = 0; page < 100; ++page) {
    auto out = db_.ListTables(in, closer::Background());
    ASSERT_OK(out);
    EXPECT_LE(out->TableNames.size(), 1u);
    names.insert(names.end(), out->TableNames.begin(), out->TableNames.end());
    if (out->LastEvaluatedTableName.empty()) break;
    in.ExclusiveStartTableName = out->LastEvaluatedTableName;
  }
  // The listing may contain other tables too, so the test looks for two known names: the fixture's
  // own and "brimhaven-local", which this suite does not create and expects to find on the stack.
  EXPECT_NE(std::find(names.begin(), names.end(), table_), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "brimhaven-local"), names.end());
}

TEST_F(DynamoDBIntegration, ServiceErrorsCarryCodeStatusAndRequestId) {
  auto missing = db_.DescribeTable({"no-such-table-anywhere"}, closer::Background());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code(), "ResourceNotFoundException") << missing.error().message();
  // DynamoDB answers a missing table with 400, not 404, so callers have to tell the case by its
  // code.
  EXPECT_EQ(missing.error().http_status(), 400);
  EXPECT_FALSE(missing.error().request_id().empty());

  QueryInput bad;
  bad.TableName = table_;
  bad.KeyConditionExpression = "#N = :name";
  bad.ExpressionAttributeValues = {{":name", AV::S("x")}};  // #N is never defined
  auto invalid = db_.Query(bad, closer::Background());
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error().code(), "ValidationException") << invalid.error().message();
}

}  // namespace
}  // namespace brimhaven::aws::dynamodb
