// ListPrefix and History over a paging table: which requests they send, that they follow every
// page, and where a limit stops them.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "logging/noop_logger.h"
#include "manager/dynamo_secret.h"
#include "manager/manager_impl.h"
#include "tests/manager/peers.h"
#include "tests/manager/unexpected_dynamodb.h"
#include "tests/support/test_util.h"

namespace brimhaven::manager {
namespace {

using aws::dynamodb::AttributeMap;
using aws::dynamodb::AttributeValue;
using aws::dynamodb::QueryInput;

// The user and the previous version are derived from the version, so an entry can be traced to its
// item: 105 gives "user-105" and 104. The value and key are fixed because nothing here is
// decrypted.
AttributeMap Item(const std::string& name, std::int64_t version, bool tombstone = false) {
  dynamoSecretAudit item;
  item.Name = name;
  item.Namespace = SecretNameToNamespace(name);
  item.UpdatedAt = version;
  item.Value = "dmFsdWU=";
  item.Key = "a2V5";
  item.Class = 2;
  item.Tombstone = tombstone;
  item.ActionUser = "user-" + std::to_string(version);
  item.ServiceName = "svc";
  item.PreviousVersion = version - 1;
  return item.ToItem();
}

// Answers every Query from fixed items, `pageSize` at a time, by the table (or index) asked and
// the ExclusiveStartKey's position; Scan of the namespaces table lists `namespaces`.
class PagingDynamoDB final : public testing::UnexpectedDynamoDB {
 public:
  PagingDynamoDB() : UnexpectedDynamoDB("paging DynamoDB") {}
  std::map<std::string, std::vector<AttributeMap>> byTable;
  std::vector<std::string> namespaces;
  // Kept small so that a handful of items already needs several pages.
  std::size_t pageSize = 2;
  std::vector<QueryInput> queries;

  Result<aws::dynamodb::QueryOutput> Query(const QueryInput& input,
                                           const closer::ContextPtr&) override {
    queries.push_back(input);
    // An index has a list of its own, such as "t/namespace_name", so a test has to fill it
    // separately from its table.
    const std::string key =
        input.TableName + (input.IndexName.empty() ? "" : "/" + input.IndexName);
    std::vector<AttributeMap> items;
    // Indexing the map turns an unknown table into an empty list, so a wrong table name shows up
    // as missing items, not as a failure here.
    for (const AttributeMap& item : byTable[key]) {
      if (input.IndexName.empty() &&
          *item.at("name").GetS() != *input.ExpressionAttributeValues.at(":name").GetS()) {
        continue;
      }
      if (!input.IndexName.empty() &&
          *item.at("namespace").GetS() !=
              *input.ExpressionAttributeValues.at(":namespace").GetS()) {
        continue;
      }
      items.push_back(item);
    }
    std::size_t start = 0;
    // The start key is the fake's own: a position in the filtered list, not a real item key.
    // Paging works only if the manager returns the key exactly as it received it.
    if (!input.ExclusiveStartKey.empty())
      start = std::stoul(*input.ExclusiveStartKey.at("at").GetN());
    std::size_t size = pageSize;
    // A limit can only shrink a page: with a page size of 2, a limit of 3 still gives 2 items and
    // a limit of 1 gives one.
    if (input.Limit.value_or(0) > 0) {
      size = std::min<std::size_t>(size, static_cast<std::size_t>(*input.Limit));
    }
    aws::dynamodb::QueryOutput out;
    for (std::size_t i = start; i < items.size() && i < start + size; ++i)
      out.Items.push_back(items[i]);
    out.Count = static_cast<std::int32_t>(out.Items.size());
    // Set only while items remain. Five items in pages of 2 give the keys 2 and 4 and then none,
    // which ends the manager's loop.
    if (start + size < items.size()) {
      out.LastEvaluatedKey = {{"at", AttributeValue::N(std::to_string(start + size))}};
    }
    return out;
  }

  // Returns all namespaces at once with no continuation key, so following pages is exercised by
  // Query alone.
  Result<aws::dynamodb::ScanOutput> Scan(const aws::dynamodb::ScanInput& input,
                                         const closer::ContextPtr&) override {
    EXPECT_EQ(input.TableName, "t_namespaces");
    aws::dynamodb::ScanOutput out;
    for (const std::string& name : namespaces) {
      out.Items.push_back({{"namespace", AttributeValue::S(name)}});
    }
    out.Count = static_cast<std::int32_t>(out.Items.size());
    return out;
  }
};

class PrefixHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager::Config cfg;
    cfg.TableName = "t";
    cfg.Logger = logging::Noop();
    ConfigTestPeer::SetPrimaryRegion(cfg, "us-west-2");
    m = ManagerImpl::NewWithCollaborators(cfg, {});
    ManagerTestPeer::Loader(*m).SetDynamoDB("us-west-2", db);
  }
  void TearDown() override { (void)m->CleanUp(); }

  std::shared_ptr<PagingDynamoDB> db = std::make_shared<PagingDynamoDB>();
  std::shared_ptr<ManagerImpl> m;
};

TEST_F(PrefixHistoryTest, HistoryFollowsEveryPageMarksTheCurrentVersionAndStopsAtTheLimit) {
  // Listed newest first by hand, because the fake ignores ScanIndexForward. The direction is
  // therefore checked on the recorded request further down.
  db->byTable["t_audit"] = {Item("a/x", 105), Item("a/x", 104, true), Item("a/x", 103),
                            Item("a/x", 102), Item("a/x", 101)};
  // The main table holds version 103, so the third entry is the current one: it is found by
  // matching this version, not by taking the newest.
  db->byTable["t"] = {Item("a/x", 103)};

  auto all = m->History("a/x", 0);
  ASSERT_TRUE(all.ok()) << all.error().message();
  ASSERT_EQ(all->size(), 5u);
  std::vector<std::int64_t> versions;
  for (const HistoryEntry& e : *all) versions.push_back(e.Version);
  EXPECT_EQ(versions, (std::vector<std::int64_t>{105, 104, 103, 102, 101}));
  EXPECT_TRUE((*all)[2].Current);
  EXPECT_FALSE((*all)[0].Current);
  EXPECT_TRUE((*all)[1].Tombstone);
  EXPECT_EQ((*all)[0].ActionUser, "user-105");
  EXPECT_EQ((*all)[0].ServiceName, "svc");
  EXPECT_EQ((*all)[0].PreviousVersion, 104);
  EXPECT_EQ((*all)[0].Class, 2);
  // One read of the main item, then three pages of the audit table, newest first.
  ASSERT_EQ(db->queries.size(), 4u);
  EXPECT_EQ(db->queries[1].TableName, "t_audit");
  EXPECT_EQ(db->queries[1].ScanIndexForward, false);
  EXPECT_EQ(db->queries[1].ConsistentRead, true);

  db->queries.clear();
  auto newest = m->History("a/x", 3);
  ASSERT_TRUE(newest.ok());
  EXPECT_EQ(newest->size(), 3u);
  // One read of the main item and two audit pages. Two entries from the first page and one from
  // the second reach the limit of 3, so the third page is never requested.
  EXPECT_EQ(db->queries.size(), 3u) << "no page asked for past the limit";
  EXPECT_EQ(m->History("a/x", -1).error(), ErrNegativeLimit);

  // A deleted secret has versions but none is current.
  db->byTable["t"].clear();
  auto deleted = m->History("a/x", 0);
  ASSERT_TRUE(deleted.ok());
  for (const HistoryEntry& e : *deleted) EXPECT_FALSE(e.Current) << e.Version;
}

TEST_F(PrefixHistoryTest, ListPrefixQueriesTheNamespacesItStartsAndSortsTheNames) {
  const std::string index = "t/namespace_name";
  // Stored out of order, with "team/b" before "team/a", so that the sorted result below cannot
  // come from storage order.
  db->byTable[index] = {Item("team/b", 1), Item("team/a", 1), Item("team/c", 1), Item("teams/x", 1),
                        Item("other/y", 1)};

  // The slash completes the namespace, so "team" can be queried directly. The namespaces list is
  // still empty here, so a lookup that relied on it would find nothing. Three matching items in
  // pages of 2 take two queries.
  auto inOne = m->ListPrefix("team/");
  ASSERT_TRUE(inOne.ok()) << inOne.error().message();
  ASSERT_EQ(db->queries.size(), 2u) << "one namespace, every page";
  EXPECT_EQ(db->queries[0].IndexName, "namespace_name");
  EXPECT_EQ(db->queries[0].KeyConditionExpression, "#NS = :namespace AND begins_with(#N, :prefix)");
  EXPECT_EQ(*db->queries[0].ExpressionAttributeValues.at(":namespace").GetS(), "team");
  EXPECT_EQ(*db->queries[0].ExpressionAttributeValues.at(":prefix").GetS(), "team/");

  db->queries.clear();
  // Without a slash the prefix may be the start of several namespaces, so they are listed first
  // and those beginning with "team" are kept; "other" is never queried.
  db->namespaces = {"teams", "other", "team"};
  auto several = m->ListPrefix("team");
  ASSERT_TRUE(several.ok()) << several.error().message();
  std::vector<std::string> names;
  for (const Secret& s : *several) names.push_back(s.Name);
  // The fake does not filter by prefix; the namespaces asked for are the point here.
  EXPECT_EQ(names, (std::vector<std::string>{"team/a", "team/b", "team/c", "teams/x"}));
  std::vector<std::string> asked;
  for (const QueryInput& q : db->queries) {
    asked.push_back(*q.ExpressionAttributeValues.at(":namespace").GetS());
  }
  // "team" appears twice because its three items fill two pages. It also comes before "teams"
  // although it was listed last, so the namespaces are visited in sorted order.
  EXPECT_EQ(asked, (std::vector<std::string>{"team", "team", "teams"}));
}

}  // namespace
}  // namespace brimhaven::manager
