// List, ListNamespaces and ListNamespace over a scripted DynamoDB: the requests, the paging and
// the all-or-nothing results.
#include <gtest/gtest.h>

#include "manager/errors.h"
#include "tests/manager/admin/admin_fixture.h"

namespace brimhaven::manager {
namespace {

using aws::dynamodb::AttributeMap;
using aws::dynamodb::QueryInput;
using aws::dynamodb::ScanInput;
using AV = aws::dynamodb::AttributeValue;
using Page = testing::ScriptedDynamoDB;
using Strings = std::vector<std::string>;

// The page key of a main-table scan: what one page returns as its last key, the next request takes
// as its start.
AttributeMap NameKey(const std::string& name) { return {{"name", AV::S(name)}}; }

// Keeps the order, so comparisons check the sequence as well as the names.
Strings NamesOf(const std::vector<Secret>& secrets) {
  Strings names;
  for (const Secret& s : secrets) names.push_back(s.Name);
  return names;
}

const Error kThrottled =
    Error::AWSService("ProvisionedThroughputExceededException", "slow down", 400, "REQ1");

using ListTest = AdminFixture;

TEST_F(ListTest, FollowsEveryPageAndKeepsScanOrder) {
  // The page keys drive the loop, not the items: stopping at the empty second page would lose
  // c/x/y and d. The fourth page has no key, which ends the listing.
  db->scan_answers = {Page::ScanPage({Item("b/1"), Item("a")}, NameKey("a")),
                      Page::ScanPage({}, NameKey("a")),  // an empty page may still go on
                      Page::ScanPage({Item("c/x/y")}, NameKey("c/x/y")),
                      Page::ScanPage({Item("d")})};

  auto secrets = m->List();
  ASSERT_OK(secrets);
  EXPECT_EQ(NamesOf(*secrets), (Strings{"b/1", "a", "c/x/y", "d"}));
  for (const Secret& s : *secrets) EXPECT_TRUE(s.Plaintext.empty()) << "nothing is decrypted";
  EXPECT_TRUE(kms->decrypt_calls.empty());

  auto scans = db->InputsOf<ScanInput>("Scan");
  ASSERT_EQ(scans.size(), 4u);
  // Each scan starts at the key the page before it gave: none at first, then "a" twice because the
  // empty page returned "a" again, then "c/x/y".
  const AttributeMap expectedStart[] = {{}, NameKey("a"), NameKey("a"), NameKey("c/x/y")};
  for (std::size_t i = 0; i < scans.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(scans[i].TableName, "t");
    EXPECT_EQ(scans[i].ReturnConsumedCapacity, "INDEXES");
    // Unset, not set to some default, so DynamoDB's own page size and eventually consistent reads
    // apply.
    EXPECT_FALSE(scans[i].Limit.has_value());
    EXPECT_FALSE(scans[i].ConsistentRead.has_value());
    EXPECT_TRUE(scans[i].ProjectionExpression.empty());
    EXPECT_EQ(scans[i].ExclusiveStartKey, expectedStart[i]);
  }
  // One measurement for the whole call, not one for each of the four pages. Item() cleared those
  // of its sealing before List ran.
  ASSERT_EQ(statter->Snapshot().size(), 1u);
  EXPECT_EQ(statter->Snapshot()[0].name, "secret.list");
  EXPECT_FALSE(statter->Snapshot()[0].failed);
  EXPECT_TRUE(statter->Snapshot()[0].dimensions.empty());
}

TEST_F(ListTest, EmptyTablesGiveEmptyListsWithoutError) {
  // Without scripted answers each listing gets one empty page with no key and stops after a single
  // request, as the log shows.
  auto secrets = m->List();
  ASSERT_OK(secrets);
  EXPECT_TRUE(secrets->empty());
  auto namespaces = m->ListNamespaces();
  ASSERT_OK(namespaces);
  EXPECT_TRUE(namespaces->empty());
  auto inNamespace = m->ListNamespace("none");
  ASSERT_OK(inNamespace);
  EXPECT_TRUE(inNamespace->empty());
  EXPECT_EQ(db->Log(), (Strings{"Scan t", "Scan t_namespaces", "Query t"}));
}

TEST_F(ListTest, OneBadItemOrServiceErrorFailsTheWholeCall) {
  // Both begin as valid sealed items, so the one changed attribute is what makes each fail.
  AttributeMap tombstoned = Item("gone");
  tombstoned["tombstone"] = AV::Bool(true);
  AttributeMap noValue = Item("broken");
  noValue.erase("value");

  // The tombstone is on the second page: the first page's items are dropped.
  db->scan_answers = {Page::ScanPage({Item("a")}, NameKey("a")), Page::ScanPage({tombstoned}),
                      Page::ScanPage({Item("never read")})};
  auto listed = m->List();
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error(), ErrSecretTombstoned);
  EXPECT_EQ(listed.error().message(), "Secret has been tombstoned");
  // The third answer was not asked for and is still queued; assigning scan_answers below replaces
  // it, so it can't reach the next List.
  EXPECT_EQ(db->Log(), (Strings{"Scan t", "Scan t"}));
  // A failed listing is measured once too, with its failed flag set.
  ASSERT_EQ(statter->Snapshot().size(), 1u);
  EXPECT_TRUE(statter->Snapshot()[0].failed);

  // Here the error comes from the service after a good page; it is returned unchanged, and that
  // page's item is dropped.
  db->scan_answers = {Page::ScanPage({Item("a")}, NameKey("a")), kThrottled};
  listed = m->List();
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error(), kThrottled);

  // A valid item ahead of the broken one on the same page does not save the call.
  db->query_answers = {Page::QueryPage({Item("ns/a"), noValue})};
  auto inNamespace = m->ListNamespace("ns");
  ASSERT_FALSE(inNamespace.ok());
  EXPECT_EQ(inNamespace.error().message(),
            "error validating secret from dynamodb: value column value required");

  db->query_answers = {Page::QueryPage({Item("ns/a")}, NameKey("ns/a")), kThrottled};
  inNamespace = m->ListNamespace("ns");
  ASSERT_FALSE(inNamespace.ok());
  EXPECT_EQ(inNamespace.error(), kThrottled);

  // Rows and page keys of the namespaces table consist of "namespace" alone, unlike the main
  // table's "name" keys.
  db->scan_answers = {Page::ScanPage({{{"namespace", AV::S("a")}}}, {{"namespace", AV::S("a")}}),
                      kThrottled};
  auto namespaces = m->ListNamespaces();
  ASSERT_FALSE(namespaces.ok());
  EXPECT_EQ(namespaces.error(), kThrottled);
}

TEST_F(ListTest, ListNamespacesReadsTheNamespacesTablePageByPage) {
  // The second scan has to send back exactly this key; starting without it would read "a" and "b"
  // again.
  const AttributeMap afterB = {{"namespace", AV::S("b")}};
  db->scan_answers = {
      Page::ScanPage({{{"namespace", AV::S("a")}}, {{"namespace", AV::S("b")}}}, afterB),
      Page::ScanPage({{{"namespace", AV::S("team")}}})};

  auto namespaces = m->ListNamespaces();
  ASSERT_OK(namespaces);
  EXPECT_EQ(*namespaces, (Strings{"a", "b", "team"}));
  auto scans = db->InputsOf<ScanInput>("Scan");
  ASSERT_EQ(scans.size(), 2u);
  EXPECT_EQ(scans[0].TableName, "t_namespaces");
  EXPECT_EQ(scans[0].ReturnConsumedCapacity, "INDEXES");
  EXPECT_TRUE(scans[0].ExclusiveStartKey.empty());
  EXPECT_EQ(scans[1].ExclusiveStartKey, afterB);
  EXPECT_TRUE(statter->Snapshot().empty()) << "only List is measured";
}

TEST_F(ListTest, ListNamespaceQueriesTheIndexPageByPage) {
  // The page key of an index query holds the table's own key along with the index's, so both
  // attributes must go back unchanged.
  const AttributeMap afterA = {{"name", AV::S("team/a")}, {"namespace", AV::S("team")}};
  // The answers include a name equal to the namespace and a deeper one, "team/b/c". All three come
  // back: ListNamespace passes on what the index returns without filtering by name.
  db->query_answers = {Page::QueryPage({Item("team"), Item("team/a")}, afterA),
                       Page::QueryPage({Item("team/b/c")})};

  auto secrets = m->ListNamespace("team");
  ASSERT_OK(secrets);
  EXPECT_EQ(NamesOf(*secrets), (Strings{"team", "team/a", "team/b/c"}));

  auto queries = db->InputsOf<QueryInput>("Query");
  ASSERT_EQ(queries.size(), 2u);
  for (const QueryInput& q : queries) {
    EXPECT_EQ(q.TableName, "t");
    EXPECT_EQ(q.IndexName, "namespace_name");
    EXPECT_EQ(q.KeyConditionExpression, "namespace = :namespace");
    EXPECT_EQ(q.ExpressionAttributeValues, (AttributeMap{{":namespace", AV::S("team")}}));
    // The key condition uses no # placeholder, and DynamoDB rejects a request that defines names
    // its expressions don't use.
    EXPECT_TRUE(q.ExpressionAttributeNames.empty());
    EXPECT_EQ(q.ReturnConsumedCapacity, "INDEXES");
    // DynamoDB can't serve strongly consistent reads from a global secondary index, so asking for
    // one would fail the query.
    EXPECT_FALSE(q.ConsistentRead.has_value());
    EXPECT_FALSE(q.Limit.has_value());
  }
  EXPECT_TRUE(queries[0].ExclusiveStartKey.empty());
  EXPECT_EQ(queries[1].ExclusiveStartKey, afterA);
  EXPECT_TRUE(statter->Snapshot().empty());
}

}  // namespace
}  // namespace brimhaven::manager
