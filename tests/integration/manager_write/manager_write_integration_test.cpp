// Writes, revert, copy and delete against tools/local-aws: the stack's request record is checked
// for the order and shape of every write, every version stays readable, and failures injected
// part-way leave exactly what was written before them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "aws/auth/static_provider.h"
#include "aws/client/session.h"
#include "aws/services/dynamodb/client.h"
#include "manager/dynamo_secret.h"
#include "manager/errors.h"
#include "manager/manager.h"
#include "tests/manager/peers.h"
#include "tests/support/local_stack.h"
#include "tests/support/test_util.h"

namespace brimhaven::manager {
namespace {

using aws::dynamodb::AttributeMap;
using AV = aws::dynamodb::AttributeValue;
using nlohmann::json;
using testing::TheLocalStack;
using Strings = std::vector<std::string>;

// Build passes this to the manager's config, and the tests look for it again in the service_name
// attribute of audit entries.
constexpr const char* kServiceName = "manager-write-test";

// Names must not collide, because the tests share the brimhaven-local tables and leftover items
// would upset the version counts. The process id separates processes, the milliseconds separate
// runs that reuse an id, and the counter separates calls within one millisecond. The part before
// the slash is what the namespace checks expect to find as "writetest".
std::string UniqueName(const std::string& label) {
  static std::atomic<int> counter{0};
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return "writetest/" + label + "-" + std::to_string(::getpid()) + "-" + std::to_string(ms) + "-" +
         std::to_string(counter++);
}

std::string Text(const SecureBytes& b) { return std::string(b.begin(), b.end()); }

// One client serves all direct table reads and is built on first use; a function-local static is
// initialised once even with several threads. It is separate from the manager, so checks on stored
// items do not depend on the manager's own reading code or cache.
std::shared_ptr<aws::dynamodb::API> Dynamo() {
  static auto client = [] {
    auto session = aws::client::Session::New(aws::Config{});
    EXPECT_TRUE(session.ok());
    return std::make_shared<aws::dynamodb::Client>(*session);
  }();
  return client;
}

// DynamoDB requests recorded since the last reset, as "Operation table".
Strings DynamoRequests(bool withReads = true) {
  Strings out;
  for (const auto& r : TheLocalStack()->Requests()) {
    if (r["service"] != "dynamodb") continue;
    std::string op = r["operation"];
    // Dropping reads means dropping Query and nothing else: a GetItem would still be listed and
    // would fail the comparison.
    if (!withReads && op == "Query") continue;
    // A request without a TableName yields the operation followed by a trailing space instead of
    // an exception.
    out.push_back(op + " " + r["params"].value("TableName", ""));
  }
  return out;
}

// Parameters of the dynamodb requests of one operation, in order.
std::vector<json> Params(const std::string& operation) {
  std::vector<json> out;
  for (const auto& r : TheLocalStack()->Requests()) {
    if (r["service"] == "dynamodb" && r["operation"] == operation) out.push_back(r["params"]);
  }
  return out;
}

// Every item of `table` under `name`, oldest first.
std::vector<AttributeMap> ItemsOf(const std::string& table, const std::string& name) {
  aws::dynamodb::QueryInput q;
  q.TableName = table;
  q.KeyConditionExpression = "#N = :name";
  q.ExpressionAttributeNames = {{"#N", "name"}};
  q.ExpressionAttributeValues = {{":name", AV::S(name)}};
  q.ConsistentRead = true;
  auto out = Dynamo()->Query(q, closer::Background());
  EXPECT_OK(out);
  return out.ok() ? out->Items : std::vector<AttributeMap>{};
}

// DynamoDB carries numbers as decimal strings, hence the conversion. The attribute must be a
// number, as the pointer from GetN is dereferenced directly.
std::int64_t N(const AV& v) { return std::stoll(*v.GetN()); }

// Creates a table with the given key and waits until it is active.
void CreateTable(const std::string& name, std::vector<std::pair<std::string, std::string>> keys) {
  aws::dynamodb::CreateTableInput in;
  in.TableName = name;
  const char* keyType = "HASH";
  for (const auto& [attribute, type] : keys) {
    in.AttributeDefinitions.push_back({attribute, type});
    in.KeySchema.push_back({attribute, keyType});
    keyType = "RANGE";
  }
  in.ProvisionedThroughput = aws::dynamodb::ProvisionedThroughput{1, 1};
  ASSERT_OK(Dynamo()->CreateTable(in, closer::Background()));
  Error failed;
  const bool active = brimhaven::testing::Eventually([&] {
    auto d = Dynamo()->DescribeTable({name}, closer::Background());
    if (!d.ok()) failed = d.error();
    return !d.ok() || (d->Table && d->Table->TableStatus == "ACTIVE");
  });
  ASSERT_OK(failed);
  ASSERT_TRUE(active) << "table " << name << " did not become active";
}

class ManagerWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(TheLocalStack(), nullptr);
    m = Build("");
    TheLocalStack()->Reset();
  }
  void TearDown() override {
    TheLocalStack()->ClearFaults();
    if (m) (void)m->CleanUp();
  }

  // Takes the table name so that a test can build a second manager over its own tables. TearDown
  // cleans up `m` and no other, so whoever builds another calls CleanUp on it.
  static std::shared_ptr<Manager> Build(const std::string& tableName) {
    manager::Config cfg;
    cfg.Environment = "local";
    cfg.ServiceName = kServiceName;
    cfg.TableName = tableName;
    return Manager::New(cfg);
  }

  // Leaves the class unset, so items written this way are stored with the default class 3, which
  // several tests compare against.
  Error PutValue(const std::string& name, const std::string& value) {
    Secret s;
    s.Name = name;
    s.Plaintext = ToSecureBytes(value);
    return m->Put(s);
  }

  // Every listed version, newest first, with its value.
  std::vector<std::pair<std::int64_t, std::string>> Versions(const std::string& name) {
    std::vector<std::pair<std::int64_t, std::string>> out;
    std::int64_t offset = 0;
    do {
      // The page size of 2 is small on purpose: three versions do not fit, so the loop has to go
      // round again with NextKey as the offset. An offset of 0 starts at the newest version, and a
      // NextKey of 0 means there is nothing further.
      auto page = m->GetVersionsEncrypted(name, 2, offset);
      EXPECT_OK(page);
      if (!page.ok()) break;
      for (const Secret& s : page->Secrets) {
        auto v = m->GetVersion(name, s.UpdatedAt);
        EXPECT_OK(v);
        // The placeholder keeps the list the same length when one version cannot be read, so the
        // comparison fails on the value and not on a shifted index.
        out.emplace_back(s.UpdatedAt, v.ok() && *v ? Text((*v)->Plaintext) : "<missing>");
      }
      offset = page->NextKey;
    } while (offset != 0);
    return out;
  }

  std::string Current(const std::string& name) {
    auto s = m->Get(name);
    EXPECT_OK(s);
    return s.ok() && *s ? Text((*s)->Plaintext) : "<none>";
  }

  // What a failure must leave: a main item, if any, that is whole and equal to the audit entry
  // of its own version, which is not tombstoned, and an operators' check (decrypting every
  // current version) that finds nothing about the name, its namespace included.
  void ExpectWhole(const std::string& name) {
    auto main = ItemsOf("brimhaven-local", name);
    if (!main.empty()) {
      const AttributeMap& item = main.front();
      const AttributeMap* entry = nullptr;
      auto entries = ItemsOf("brimhaven-local_audit", name);
      for (const auto& e : entries) {
        if (e.at("updated_at") == item.at("updated_at")) entry = &e;
      }
      ASSERT_NE(entry, nullptr) << "no audit entry for the current version of " << name;
      for (const char* key : {"value", "key", "key_arn"}) {
        EXPECT_EQ(entry->count(key) ? entry->at(key) : AV::Null(), item.at(key)) << key;
      }
      EXPECT_FALSE(entry->count("tombstone") && entry->at("tombstone") == AV::Bool(true))
          << "the current version of " << name << " is tombstoned";
    }
    auto report = m->Verify(/*decrypt=*/true);
    ASSERT_OK(report);
    for (const Finding& f : report->findings) {
      EXPECT_NE(f.name, name) << FindingKindName(f.kind) << ": " << f.detail;
    }
  }

  // Puts and deletes a version of a fresh name so that the clock still reads the second of its
  // stamp afterwards; returns the name and that stamp (an empty name after a failure). Starts
  // just after a second begins, and tries again should a slow machine cross into the next one.
  std::pair<std::string, std::int64_t> DeletedWithinTheSecond(const std::string& label) {
    using std::chrono::seconds;
    using std::chrono::system_clock;
    for (int attempt = 0; attempt < 5; ++attempt) {
      auto second = std::chrono::floor<seconds>(system_clock::now());
      // Leaves nearly a whole second for the put and the delete: called at 5.400 s, it wakes at
      // 6.010 s with 990 ms to go.
      std::this_thread::sleep_until(second + seconds(1) + std::chrono::milliseconds(10));
      // Every attempt needs a new name, because the previous one already has a deleted version in
      // the audit table.
      const std::string name = UniqueName(label);
      Secret s;
      s.Name = name;
      s.Plaintext = ToSecureBytes("deleted value");
      if (Error err = m->Put(s); !err.ok()) {
        ADD_FAILURE() << err.message();
        return {};
      }
      if (Error err = m->Delete(name); !err.ok()) {
        ADD_FAILURE() << err.message();
        return {};
      }
      auto now = std::chrono::floor<seconds>(system_clock::now()).time_since_epoch().count();
      // Stamps are whole seconds and Put writes its stamp back into `s`. If the clock still equals
      // it after the delete, the second had not turned, and a write that follows at once would by
      // the clock get the same stamp.
      if (now == s.UpdatedAt) return {name, s.UpdatedAt};
    }
    ADD_FAILURE() << "no put and delete finished within one second";
    return {};
  }

  // The manager under test, built by SetUp and released through CleanUp in TearDown.
  std::shared_ptr<Manager> m;
};

TEST_F(ManagerWriteTest, RapidWritesKeepEveryVersionInOrder) {
  const std::string name = UniqueName("rapid") + "/db";
  Secret first;
  first.Name = name;
  first.Plaintext = ToSecureBytes("first\n");
  first.Class = 4;
  ASSERT_OK(m->Post(first));
  EXPECT_EQ(DynamoRequests(),
            (Strings{"Query brimhaven-local", "Query brimhaven-local_audit",
                     "PutItem brimhaven-local_audit", "PutItem brimhaven-local_namespaces",
                     "PutItem brimhaven-local"}));
  json audit = Params("PutItem").at(0)["Item"];
  EXPECT_EQ(audit["previous_version"]["N"], "0");
  EXPECT_EQ(audit["service_name"]["S"], kServiceName);
  EXPECT_EQ(audit["action_user"]["S"], m->Config().ActionUser);
  EXPECT_EQ(audit["class"]["N"], "4");
  EXPECT_EQ(Params("PutItem").at(1)["Item"], (json{{"namespace", {{"S", "writetest"}}}}));

  // Straight after: a patch with a new value, then a put. Each gets a version of its own.
  TheLocalStack()->Reset();
  PatchInput patch;
  patch.Name = name;
  patch.Plaintext = ToSecureBytes("second");
  ASSERT_OK(m->Patch(patch));
  EXPECT_EQ(DynamoRequests(/*withReads=*/false),
            (Strings{"UpdateItem brimhaven-local_audit", "UpdateItem brimhaven-local",
                     "UpdateItem brimhaven-local"}));
  auto updates = Params("UpdateItem");
  EXPECT_EQ(updates.at(0)["Key"]["updated_at"]["N"], std::to_string(*patch.UpdatedAt));
  EXPECT_EQ(updates.at(2)["UpdateExpression"], "REMOVE encrypted_data_keys");
  EXPECT_FALSE(updates.at(2).contains("ReturnConsumedCapacity"));
  EXPECT_GT(*patch.UpdatedAt, first.UpdatedAt);

  TheLocalStack()->Reset();
  ASSERT_OK(PutValue(name, "third"));
  EXPECT_EQ(DynamoRequests(/*withReads=*/false),
            (Strings{"PutItem brimhaven-local_audit", "PutItem brimhaven-local_namespaces",
                     "PutItem brimhaven-local", "UpdateItem brimhaven-local"}));
  for (const json& put : Params("PutItem")) {
    EXPECT_EQ(put["ReturnConsumedCapacity"], "INDEXES");
  }
  // The audit entry claims the version; the main item replaces whatever is there.
  EXPECT_EQ(Params("PutItem").at(0)["ConditionExpression"], "attribute_not_exists(#cond_name)");
  EXPECT_FALSE(Params("PutItem").at(1).contains("ConditionExpression"));

  auto versions = Versions(name);
  ASSERT_EQ(versions.size(), 3u);
  EXPECT_EQ(versions[0].second, "third");
  EXPECT_EQ(versions[1].second, "second");
  EXPECT_EQ(versions[1].first, *patch.UpdatedAt);
  EXPECT_EQ(versions[2].second, "first\n");
  EXPECT_EQ(versions[2].first, first.UpdatedAt);
  EXPECT_EQ(Current(name), "third");
  // The put kept the class it was given: none, so the default.
  EXPECT_EQ(ItemsOf("brimhaven-local", name).at(0).at("class"), AV::N("3"));
}

TEST_F(ManagerWriteTest, PatchWithoutANewValue) {
  const std::string name = UniqueName("attrs");
  ASSERT_OK(PutValue(name, "v"));
  const std::int64_t version = N(ItemsOf("brimhaven-local", name).at(0).at("updated_at"));

  TheLocalStack()->Reset();
  PatchInput nothing;
  nothing.Name = name;
  ASSERT_OK(m->Patch(nothing));
  // An empty patch succeeds after the lookup and writes nothing.
  EXPECT_EQ(DynamoRequests(), (Strings{"Query brimhaven-local"}));

  TheLocalStack()->Reset();
  PatchInput cls;
  cls.Name = name;
  cls.Class = 2;
  ASSERT_OK(m->Patch(cls));
  // Changing the class alone edits the current version in place: the audit update is keyed by the
  // existing stamp and no further audit entry appears.
  EXPECT_EQ(DynamoRequests(), (Strings{"Query brimhaven-local", "UpdateItem brimhaven-local",
                                       "UpdateItem brimhaven-local_audit"}));
  auto updates = Params("UpdateItem");
  EXPECT_EQ(updates.at(0)["UpdateExpression"], "SET #class = :class");
  EXPECT_EQ(updates.at(1)["Key"]["updated_at"]["N"], std::to_string(version));

  auto audit = ItemsOf("brimhaven-local_audit", name);
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0].at("class"), AV::N("2"));
  EXPECT_EQ(audit[0].at("service_name"), AV::S(kServiceName));
  // The update stores the user under "ActionUser", whereas the put in the test above stores it
  // under "action_user". Each check uses the name its own write path produces.
  EXPECT_EQ(audit[0].at("ActionUser"), AV::S(m->Config().ActionUser));
  EXPECT_EQ(ItemsOf("brimhaven-local", name).at(0).at("class"), AV::N("2"));
  EXPECT_EQ(Current(name), "v");
}

TEST_F(ManagerWriteTest, RevertRestoresTheVersionWithItsOwnKey) {
  const std::string name = UniqueName("revert");
  ASSERT_OK(PutValue(name, "one"));
  ASSERT_OK(PutValue(name, "two"));
  auto before = Versions(name);
  ASSERT_EQ(before.size(), 2u);
  const std::int64_t v1 = before[1].first, v2 = before[0].first;
  AttributeMap v1Entry;
  for (const auto& e : ItemsOf("brimhaven-local_audit", name)) {
    if (N(e.at("updated_at")) == v1) v1Entry = e;
  }

  TheLocalStack()->Reset();
  ASSERT_OK(m->Revert(name, v1));
  EXPECT_EQ(DynamoRequests(/*withReads=*/false),
            (Strings{"UpdateItem brimhaven-local_audit", "PutItem brimhaven-local_namespaces",
                     "PutItem brimhaven-local"}));
  json link = Params("UpdateItem").at(0);
  EXPECT_EQ(link["UpdateExpression"], "SET #pv = :pv");
  EXPECT_EQ(link["ExpressionAttributeValues"], (json{{":pv", {{"N", std::to_string(v2)}}}}));
  EXPECT_EQ(link["Key"]["updated_at"]["N"], std::to_string(v1));
  EXPECT_TRUE(TheLocalStack()->Requests().dump().find("GenerateDataKey") == std::string::npos);

  AttributeMap main = ItemsOf("brimhaven-local", name).at(0);
  EXPECT_EQ(main.at("updated_at"), v1Entry.at("updated_at"));
  EXPECT_EQ(main.at("key"), v1Entry.at("key"));
  EXPECT_EQ(main.at("value"), v1Entry.at("value"));
  EXPECT_EQ(Current(name), "one");
  auto audit = ItemsOf("brimhaven-local_audit", name);
  ASSERT_EQ(audit.size(), 2u);
  for (const auto& e : audit) {
    EXPECT_EQ(N(e.at("previous_version")), N(e.at("updated_at")) == v1 ? v2 : 0);
  }

  // A new value right after the revert does not take over the newest version's entry.
  ASSERT_OK(PutValue(name, "three"));
  auto after = Versions(name);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].second, "three");
  EXPECT_EQ(after[1], before[0]);
  EXPECT_EQ(after[2], before[1]);
}

TEST_F(ManagerWriteTest, CopyFromTheCacheSealsAnewAndLeavesTheSource) {
  const std::string source = UniqueName("copy-src");
  Secret s;
  s.Name = source;
  s.Plaintext = ToSecureBytes("shared value");
  s.CrossEnv = true;
  s.Class = 1;
  ASSERT_OK(m->Put(s));
  ManagerTestPeer::EnableCache(*m);
  auto cached = m->Get(source);
  ASSERT_OK(cached);
  AttributeMap sourceItem = ItemsOf("brimhaven-local", source).at(0);

  const std::string destination = "copied/" + UniqueName("copy-dst");
  TheLocalStack()->Reset();
  ASSERT_OK(m->Copy(source, destination));
  EXPECT_EQ(DynamoRequests(),
            (Strings{"Query brimhaven-local", "Query brimhaven-local_audit",
                     "PutItem brimhaven-local_audit", "PutItem brimhaven-local_namespaces",
                     "PutItem brimhaven-local"}));
  AttributeMap dst = ItemsOf("brimhaven-local", destination).at(0);
  EXPECT_NE(dst.at("key"), sourceItem.at("key"));
  EXPECT_NE(dst.at("value"), sourceItem.at("value"));
  EXPECT_EQ(dst.at("cross_env"), AV::Bool(false));
  EXPECT_EQ(dst.at("class"), AV::N("1"));
  EXPECT_EQ(dst.at("namespace"), AV::S("copied"));
  EXPECT_EQ(ItemsOf("brimhaven-local_audit", destination).size(), 1u);

  EXPECT_EQ(ItemsOf("brimhaven-local", source).at(0), sourceItem);
  auto again = m->Get(source);
  ASSERT_OK(again);
  EXPECT_EQ(again->get(), cached->get());
  EXPECT_EQ((*again)->Name, source);
  EXPECT_EQ(Text((*again)->Plaintext), "shared value");
  ManagerTestPeer::DisableCache(*m);
  EXPECT_EQ(Current(destination), "shared value");
  EXPECT_EQ(Current(source), "shared value");

  EXPECT_EQ(m->Copy(source, destination).message(),
            "Secret " + destination + " already found. Please use 'PATCH' to update a secret");
}

TEST_F(ManagerWriteTest, DeleteTombstonesOnlyTheCurrentVersion) {
  const std::string name = UniqueName("delete");
  ASSERT_OK(PutValue(name, "old"));
  ASSERT_OK(PutValue(name, "new"));
  auto versions = Versions(name);
  ASSERT_EQ(versions.size(), 2u);

  TheLocalStack()->Reset();
  ASSERT_OK(m->Delete(name));
  // The tombstone goes to the audit table before the main item is deleted, so a failure between
  // the two leaves the secret in place; the throttling test covers that case.
  EXPECT_EQ(DynamoRequests(), (Strings{"Query brimhaven-local", "UpdateItem brimhaven-local_audit",
                                       "DeleteItem brimhaven-local"}));
  EXPECT_TRUE(ItemsOf("brimhaven-local", name).empty());
  for (const auto& e : ItemsOf("brimhaven-local_audit", name)) {
    const bool current = N(e.at("updated_at")) == versions[0].first;
    // The count comes first because at() throws when an entry has no tombstone attribute.
    EXPECT_EQ(e.count("tombstone") && e.at("tombstone") == AV::Bool(true), current);
    if (current) {
      EXPECT_EQ(e.at("service_name"), AV::S(kServiceName));
    }
  }
  auto gone = m->Get(name);
  ASSERT_OK(gone);
  EXPECT_EQ(*gone, nullptr);
  auto left = Versions(name);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0], versions[1]);
  EXPECT_EQ(m->GetVersion(name, versions[0].first).error(), ErrSecretTombstoned);

  TheLocalStack()->Reset();
  // Deleting a name that is already gone succeeds and stops after the lookup.
  ASSERT_OK(m->Delete(name));
  EXPECT_EQ(DynamoRequests(), (Strings{"Query brimhaven-local"}));
}

TEST_F(ManagerWriteTest, CreateOrCopyRightAfterADeleteKeepsTheDeletedVersion) {
  const std::string source = UniqueName("recreate-src");
  ASSERT_OK(PutValue(source, "copied value"));

  static const struct {
    const char* label;
    bool copy;
  } cases[] = {{"recreate", false}, {"recopy", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto [name, deleted] = DeletedWithinTheSecond(c.label);
    // The helper returns a value and so cannot use ASSERT; an empty name tells that it has already
    // recorded a failure.
    if (name.empty()) return;
    if (c.copy) {
      ASSERT_OK(m->Copy(source, name));
    } else {
      Secret fresh;
      fresh.Name = name;
      fresh.Plaintext = ToSecureBytes("copied value");
      ASSERT_OK(m->Post(fresh));
    }

    // Two audit entries: the deleted version, still tombstoned, and the new one after it.
    auto audit = ItemsOf("brimhaven-local_audit", name);
    ASSERT_EQ(audit.size(), 2u);
    EXPECT_EQ(N(audit[0].at("updated_at")), deleted);
    EXPECT_EQ(audit[0].at("tombstone"), AV::Bool(true));
    // The main item is gone, so the audit table alone still knows the deleted stamp. If that is
    // 100 and the clock still reads 100, the new version must take a later one, or it would
    // overwrite the tombstoned entry.
    EXPECT_GT(N(audit[1].at("updated_at")), deleted);
    EXPECT_EQ(audit[1].count("tombstone") && audit[1].at("tombstone") == AV::Bool(true), false);
    EXPECT_EQ(Current(name), "copied value");
    EXPECT_EQ(m->GetVersion(name, deleted).error(), ErrSecretTombstoned);
  }
}

// ---- failures part-way ----

TEST_F(ManagerWriteTest, AuditTableFailureLeavesTheMainItemAlone) {
  // Tables of their own, without an audit table.
  const std::string table = "writetest-noaudit-" + std::to_string(::getpid());
  CreateTable(table, {{"name", "S"}});
  CreateTable(table + "_namespaces", {{"namespace", "S"}});
  auto noAudit = Build(table);
  const std::string name = UniqueName("noaudit");

  TheLocalStack()->Reset();
  Secret s;
  s.Name = name;
  s.Plaintext = ToSecureBytes("v");
  Error err = noAudit->Put(s);
  EXPECT_EQ(err.message().rfind("Error writing to " + table + "_audit: table " + table +
                                    "_audit not found (brimhaven-admin create-tables creates "
                                    "the environment's tables): ResourceNotFoundException",
                                0),
            0u)
      << err.message();
  // The version was never claimed, so the main item never pointed at it.
  EXPECT_EQ(DynamoRequests(/*withReads=*/false), (Strings{"PutItem " + table + "_audit"}));
  EXPECT_TRUE(ItemsOf(table, name).empty());
  (void)noAudit->CleanUp();
}

TEST_F(ManagerWriteTest, ThrottledPastTheRetryBudget) {
  auto* stack = TheLocalStack();
  const std::string name = UniqueName("throttled");
  ASSERT_OK(PutValue(name, "one"));
  ASSERT_OK(PutValue(name, "two"));
  auto versions = Versions(name);
  ASSERT_EQ(versions.size(), 2u);

  {
    SCOPED_TRACE("put: stored in full, the clean-up fails");
    stack->Reset();
    stack->InjectFault("dynamodb", "UpdateItem", 10, "throttle");
    Error err = PutValue(name, "three");
    stack->ClearFaults();
    EXPECT_EQ(err.code(), "ProvisionedThroughputExceededException") << err.message();
    EXPECT_EQ(err.message().find("Error writing to"), std::string::npos) << err.message();
    EXPECT_EQ(Current(name), "three");
    versions = Versions(name);
    EXPECT_EQ(versions.size(), 3u);
  }
  {
    SCOPED_TRACE("revert: the link fails first, nothing changes");
    stack->Reset();
    stack->InjectFault("dynamodb", "UpdateItem", 10, "throttle");
    Error err = m->Revert(name, versions[2].first);
    stack->ClearFaults();
    EXPECT_EQ(err.code(), "ProvisionedThroughputExceededException") << err.message();
    EXPECT_EQ(err.message().find("Error writing to"), std::string::npos) << err.message();
    EXPECT_EQ(Current(name), "three");
    EXPECT_EQ(DynamoRequests(/*withReads=*/false).size(), 3u);  // the link and its two retries
    for (const auto& e : ItemsOf("brimhaven-local_audit", name)) {
      EXPECT_EQ(e.at("previous_version"), AV::N("0"));
    }
  }
  {
    SCOPED_TRACE("patch: the main update fails, the audit table is untouched");
    stack->Reset();
    stack->InjectFault("dynamodb", "UpdateItem", 10, "throttle");
    PatchInput patch;
    patch.Name = name;
    patch.Class = 4;
    Error err = m->Patch(patch);
    stack->ClearFaults();
    EXPECT_EQ(err.message().rfind("Error writing to brimhaven-local: ", 0), 0u) << err.message();
    EXPECT_EQ(DynamoRequests(/*withReads=*/false).back(), "UpdateItem brimhaven-local");
    for (const auto& e : ItemsOf("brimhaven-local_audit", name)) {
      EXPECT_EQ(e.at("class"), AV::N("3"));
    }
  }
  {
    SCOPED_TRACE("delete: tombstone written, the main delete throttled on every attempt");
    stack->Reset();
    stack->InjectFault("dynamodb", "DeleteItem", 3, "throttle");
    Error err = m->Delete(name);
    stack->ClearFaults();
    EXPECT_EQ(err.code(), "ProvisionedThroughputExceededException") << err.message();
    const std::string version = std::to_string(versions[0].first);  // the current one: "three"
    EXPECT_EQ(err.message().rfind("Error deleting secret " + name + ": ", 0), 0u) << err.message();
    const std::string tail =
        "; nothing was deleted; the tombstone of version " + version + " was taken back";
    EXPECT_EQ(
        err.message().substr(err.message().size() - std::min(err.message().size(), tail.size())),
        tail);
    EXPECT_EQ(ItemsOf("brimhaven-local", name).size(), 1u);
    for (const auto& e : ItemsOf("brimhaven-local_audit", name)) {
      EXPECT_FALSE(e.count("tombstone") && e.at("tombstone") == AV::Bool(true))
          << N(e.at("updated_at"));
    }
    auto same = m->GetVersion(name, versions[0].first);
    ASSERT_OK(same);
    ASSERT_NE(*same, nullptr);
    EXPECT_EQ(Text((*same)->Plaintext), "three");
    ExpectWhole(name);
  }
  {
    SCOPED_TRACE("create: the version's claim fails, nothing stored");
    const std::string fresh = UniqueName("throttled-new");
    stack->Reset();
    stack->InjectFault("dynamodb", "PutItem", 10, "throttle");
    Secret s;
    s.Name = fresh;
    s.Plaintext = ToSecureBytes("v");
    Error err = m->Post(s);
    stack->ClearFaults();
    EXPECT_EQ(err.message().rfind("Error writing to brimhaven-local_audit: ", 0), 0u)
        << err.message();
    EXPECT_TRUE(ItemsOf("brimhaven-local", fresh).empty());
    EXPECT_TRUE(ItemsOf("brimhaven-local_audit", fresh).empty());
  }
}

// The namespace item is written before the main item makes the value readable: a failure there
// leaves nothing readable outside the namespaces.
TEST_F(ManagerWriteTest, AFailedPutInANewNamespaceLeavesNothingReadable) {
  auto* stack = TheLocalStack();
  const std::string ns =
      "fresh-ns-" + std::to_string(::getpid()) + "-" +
      std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
  const std::string name = ns + "/db";
  stack->Admin("POST", "/_local/faults",
               json{{"service", "dynamodb"},
                    {"operation", "PutItem"},
                    {"params", {{"TableName", "brimhaven-local_namespaces"}}},
                    {"count", 3},
                    {"kind", "throttle"}});
  Error err = PutValue(name, "v");
  stack->ClearFaults();
  EXPECT_EQ(err.code(), "ProvisionedThroughputExceededException") << err.message();
  EXPECT_EQ(err.message().rfind("Error writing to brimhaven-local_namespaces: ", 0), 0u)
      << err.message();
  EXPECT_EQ(Current(name), "<none>");
  EXPECT_TRUE(ItemsOf("brimhaven-local", name).empty());
  ExpectWhole(name);

  // The next write of the name stores it whole.
  ASSERT_OK(PutValue(name, "again"));
  EXPECT_EQ(Current(name), "again");
  ExpectWhole(name);
}

// A name beginning with "/" has an empty namespace, stored as NULL, which DynamoDB refuses as a
// key of the namespace_name index; the empty name is no key at all. Neither reaches a table.
TEST_F(ManagerWriteTest, NamesTheTablesCannotStoreAreRefusedBeforeAnyRequest) {
  for (const std::string& name : {std::string("/lead/slash"), std::string()}) {
    SCOPED_TRACE(name);
    TheLocalStack()->Reset();
    Secret s;
    s.Name = name;
    s.Plaintext = ToSecureBytes("v");
    Error err = m->Post(s);
    EXPECT_TRUE(InputValidationError::Is(err)) << err.message();
    EXPECT_EQ(Current(name), "<none>");
    EXPECT_TRUE(DynamoRequests().empty());
  }
  // What the refusal spares: the item such a write would send, refused by the table.
  Secret s;
  s.Name = "/lead/slash";
  s.Plaintext = ToSecureBytes("v");
  ASSERT_OK(m->Seal(&s));
  aws::dynamodb::PutItemInput raw;
  raw.TableName = "brimhaven-local";
  raw.Item = asDynamoSecret(s).ToItem();
  ASSERT_EQ(raw.Item.at("namespace"), AV::Null());
  auto refused = Dynamo()->PutItem(raw, closer::Background());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code(), "ValidationException");
}

// DynamoDB ends a Query page at 1 MB of items, before projection: a secret with large values
// still lists every version, up to the ten newest.
TEST_F(ManagerWriteTest, GetVersionsListsEveryVersionOfLargeValues) {
  const std::string name = UniqueName("large");
  ASSERT_OK(PutValue(name, std::string(280 * 1024, 'x')));
  // Five earlier versions, copies of the stored entry at earlier seconds (listing opens none).
  const AttributeMap entry = ItemsOf("brimhaven-local_audit", name).at(0);
  const std::int64_t newest = N(entry.at("updated_at"));
  for (int i = 1; i <= 5; ++i) {
    aws::dynamodb::PutItemInput in;
    in.TableName = "brimhaven-local_audit";
    in.Item = entry;
    in.Item["updated_at"] = AV::N(std::to_string(newest - i));
    ASSERT_OK(Dynamo()->PutItem(in, closer::Background()));
  }
  TheLocalStack()->Reset();
  auto page = m->GetVersionsEncrypted(name, 10, 0);
  ASSERT_OK(page);
  std::vector<std::int64_t> listed;
  for (const Secret& v : page->Secrets) listed.push_back(v.UpdatedAt);
  EXPECT_EQ(listed, (std::vector<std::int64_t>{newest, newest - 1, newest - 2, newest - 3,
                                               newest - 4, newest - 5}));
  EXPECT_EQ(page->NextKey, 0);
  EXPECT_GT(Params("Query").size(), 1u) << "one page held every version: the test shows nothing";

  // A limit still ends the page where it says, with the key to go on from.
  auto first = m->GetVersionsEncrypted(name, 4, 0);
  ASSERT_OK(first);
  ASSERT_EQ(first->Secrets.size(), 4u);
  EXPECT_EQ(first->NextKey, newest - 3);
  auto rest = m->GetVersionsEncrypted(name, 4, first->NextKey);
  ASSERT_OK(rest);
  ASSERT_EQ(rest->Secrets.size(), 2u);
  EXPECT_EQ(rest->Secrets[1].UpdatedAt, newest - 5);
  EXPECT_EQ(rest->NextKey, 0);
}

// A create that loses its race gives back the version it claimed. A revert to that version, read
// while it was still listed, must not land its writes after the give-back and leave the main
// item on a version without an audit entry, nor create a stub entry for it.
TEST_F(ManagerWriteTest, ARevertNeverMakesCurrentAVersionBeingGivenBack) {
  auto* stack = TheLocalStack();
  const std::string name = UniqueName("revert-given-back");
  aws::auth::Credentials other;
  other.access_key_id = "AKIDLOCALOTHER";
  other.secret_access_key = "local-other-secret";
  manager::Config cfg;
  cfg.Environment = "local";
  cfg.ServiceName = kServiceName;
  cfg.AWSConfig = std::make_shared<aws::Config>();
  cfg.AWSConfig->credentials = std::make_shared<aws::auth::StaticProvider>(other);
  auto reverter = Manager::New(cfg);
  auto creator = Build("");
  stack->Reset();

  // The losing create has read the name as free and claimed its version; its main write is held
  // while another writer stores the name, so that it loses and gives the version back.
  stack->Admin("POST", "/_local/faults",
               json{{"service", "dynamodb"},
                    {"operation", "PutItem"},
                    {"params",
                     {{"TableName", "brimhaven-local"},
                      {"ConditionExpression", "attribute_not_exists(#cond_name)"}}},
                    {"kind", "delay"},
                    {"delayMs", 2500}});
  std::thread create([&] {
    Secret s;
    s.Name = name;
    s.Plaintext = ToSecureBytes("loser");
    Error err = creator->Post(s);
    EXPECT_NE(err.message().find("already found"), std::string::npos) << err.message();
  });
  const bool held = brimhaven::testing::Eventually([&] {
    auto rules = stack->Admin("GET", "/_local/faults");
    return rules.empty() || rules.at(0).value("hits", 0) > 0;
  });
  ASSERT_TRUE(held);
  ASSERT_OK(PutValue(name, "winner"));
  auto listed = m->GetVersionsEncrypted(name, 10, 0);
  ASSERT_OK(listed);
  ASSERT_EQ(listed->Secrets.size(), 2u);
  const std::int64_t claimed = listed->Secrets[1].UpdatedAt;  // older than the winner's
  // The revert reads the current version and the claimed one; its first write is held until
  // the create has given its version back.
  stack->Admin("POST", "/_local/faults",
               json{{"service", "dynamodb"},
                    {"accessKeyId", "AKIDLOCALOTHER"},
                    {"skip", 2},
                    {"kind", "delay"},
                    {"delayMs", 3000}});
  Error err = reverter->Revert(name, claimed);
  create.join();
  stack->ClearFaults();
  (void)reverter->CleanUp();
  (void)creator->CleanUp();

  EXPECT_EQ(err, ErrorSecretVersionDoesNotExist) << err.message();
  EXPECT_EQ(Current(name), "winner");
  for (const auto& e : ItemsOf("brimhaven-local_audit", name)) {
    EXPECT_NE(N(e.at("updated_at")), claimed) << "the given-back version is back";
  }
  ExpectWhole(name);
}

// ---- writers racing ----

// Holds the next request matching `params` for `delayMs`, runs `first` on a thread of its own and,
// once the stack holds that request, runs `second` on this one; then waits for `first`.
void WhileHeld(const json& params, int delayMs, const std::function<void()>& first,
               const std::function<void()>& second) {
  auto* stack = TheLocalStack();
  json rule = params;
  rule["kind"] = "delay";
  rule["delayMs"] = delayMs;
  stack->Admin("POST", "/_local/faults", rule);
  std::thread held(first);
  const bool reached = brimhaven::testing::Eventually([&] {
    auto rules = stack->Admin("GET", "/_local/faults");
    return rules.empty() || rules.at(0).value("hits", 0) > 0;
  });
  EXPECT_TRUE(reached) << "the held request never came";
  second();
  held.join();
}

TEST_F(ManagerWriteTest, APutRacingADeleteNeverLeavesABrokenItem) {
  const std::string name = UniqueName("put-delete");
  ASSERT_OK(PutValue(name, "before"));
  auto deleter = Build("");
  // The put's clean-up arrives after the delete removed the item it has just written.
  Error putErr;
  WhileHeld(
      {{"service", "dynamodb"},
       {"operation", "UpdateItem"},
       {"params", {{"TableName", "brimhaven-local"}}}},
      1500, [&] { putErr = PutValue(name, "racing"); }, [&] { EXPECT_OK(deleter->Delete(name)); });
  (void)deleter->CleanUp();
  EXPECT_OK(putErr);
  // Deleted, as the delete came last; not an item holding only its name.
  EXPECT_TRUE(ItemsOf("brimhaven-local", name).empty());
  auto listed = m->List();
  EXPECT_OK(listed);
}

TEST_F(ManagerWriteTest, ADeleteNeverRemovesAVersionWrittenAfterItsRead) {
  const std::string name = UniqueName("delete-put");
  ASSERT_OK(PutValue(name, "old"));
  const std::int64_t old = N(ItemsOf("brimhaven-local", name).at(0).at("updated_at"));
  auto writer = Build("");
  Error deleteErr;
  WhileHeld(
      {{"service", "dynamodb"}, {"operation", "DeleteItem"}}, 1500,
      [&] { deleteErr = m->Delete(name); },
      [&] {
        Secret s;
        s.Name = name;
        s.Plaintext = ToSecureBytes("newer");
        EXPECT_OK(writer->Put(s));
      });
  (void)writer->CleanUp();
  EXPECT_EQ(deleteErr.message(), "secret " + name + " changed while it was deleted: version " +
                                     std::to_string(old) +
                                     " is no longer current, so nothing was deleted; the "
                                     "tombstone of version " +
                                     std::to_string(old) + " was taken back");
  EXPECT_EQ(Current(name), "newer");
  // The tombstone is taken back: the old version can still be read and reverted to.
  auto version = m->GetVersion(name, old);
  ASSERT_OK(version);
  ASSERT_TRUE(*version);
  EXPECT_EQ(Text((*version)->Plaintext), "old");
  ASSERT_OK(m->Revert(name, old));
  EXPECT_EQ(Current(name), "old");
}

TEST_F(ManagerWriteTest, SimultaneousCreatesHaveOneWinner) {
  const std::string name = UniqueName("create-race");
  std::vector<std::shared_ptr<Manager>> writers;
  for (int i = 0; i < 3; ++i) writers.push_back(Build(""));
  // The existence reads all pass before any create writes: each one's first read is held.
  std::vector<Error> results(writers.size());
  {
    json rule = {{"service", "dynamodb"},
                 {"operation", "Query"},
                 {"params", {{"TableName", "brimhaven-local"}}},
                 {"kind", "delay"},
                 {"delayMs", 700},
                 {"count", 3}};
    TheLocalStack()->Admin("POST", "/_local/faults", rule);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < writers.size(); ++i) {
      threads.emplace_back([&, i] {
        Secret s;
        s.Name = name;
        s.Plaintext = ToSecureBytes("writer " + std::to_string(i));
        results[i] = writers[i]->Post(s);
      });
    }
    for (auto& t : threads) t.join();
  }
  int won = 0;
  std::string winner;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (results[i].ok()) {
      ++won;
      winner = "writer " + std::to_string(i);
    } else {
      EXPECT_EQ(results[i].message(),
                "Secret " + name + " already found. Please use 'PATCH' to update a secret");
    }
  }
  EXPECT_EQ(won, 1);
  EXPECT_EQ(Current(name), winner);
  // Only the winner's version is left in the audit table.
  auto audit = ItemsOf("brimhaven-local_audit", name);
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0].at("value"), ItemsOf("brimhaven-local", name).at(0).at("value"));
  for (auto& w : writers) (void)w->CleanUp();
}

// ---- answers that are not what the service sends ----

TEST_F(ManagerWriteTest, MalformedAnswersStopTheWriteBeforeItWrites) {
  const std::string key32 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  const std::string key16 = "AAAAAAAAAAAAAAAAAAAAAA==";
  const std::string arn = "arn:aws:kms:us-west-2:000000000000:key/k";
  static const struct {
    const char* label;
    const char* service;
    const char* operation;
    std::string body;
    bool create;
    const char* message;
  } cases[] = {
      {"data key without its ciphertext", "kms", "GenerateDataKey",
       R"({"KeyId":")" + arn + R"(","Plaintext":")" + key32 + R"("})", false,
       "kms GenerateDataKey: malformed response (HTTP status 200): CiphertextBlob is missing"},
      {"data key of 16 bytes", "kms", "GenerateDataKey",
       R"({"KeyId":")" + arn + R"(","Plaintext":")" + key16 + R"(","CiphertextBlob":"AAAA"})",
       false, "kms GenerateDataKey: malformed response: the data key holds 16 bytes, not 32"},
      {"query without Items", "dynamodb", "Query", R"({"Count":0})", true,
       "dynamodb Query: malformed response (HTTP status 200): Items is missing"},
      {"query with an empty body", "dynamodb", "Query", "", true,
       "dynamodb Query: malformed response (HTTP status 200): Count is missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = UniqueName("malformed");
    if (c.create) {
      ASSERT_OK(PutValue(name, "existing"));
    }
    const auto before = ItemsOf("brimhaven-local", name);
    TheLocalStack()->Reset();
    TheLocalStack()->Admin(
        "POST", "/_local/faults",
        {{"service", c.service}, {"operation", c.operation}, {"kind", "answer"}, {"body", c.body}});
    Secret s;
    s.Name = name;
    s.Plaintext = ToSecureBytes("new");
    Error err = c.create ? m->Post(s) : m->Put(s);
    TheLocalStack()->ClearFaults();
    EXPECT_EQ(err.message(), c.message);
    EXPECT_TRUE(DynamoRequests(/*withReads=*/false).empty());
    EXPECT_EQ(ItemsOf("brimhaven-local", name), before);
  }
}

TEST_F(ManagerWriteTest, AValueTooLargeForAnItemIsRefusedBeforeItWrites) {
  const std::string name = UniqueName("large");
  // Sized as sealing will make it, before the data key is asked for; a value whose items only
  // the data key would push over the limit is refused once it is sealed, still before any write.
  static const struct {
    const char* label;
    std::size_t size;
    bool sealed;
  } cases[] = {
      {"too large for the audit entry", 307100, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TheLocalStack()->Reset();
    Secret s;
    s.Name = name;
    s.Plaintext = SecureBytes(c.size, 'x');
    Error err = m->Put(s);
    EXPECT_TRUE(InputValidationError::Is(err)) << err.message();
    EXPECT_EQ(err.message().rfind("secret " + name +
                                      " is too large to store: its audit item "
                                      "would take ",
                                  0),
              0u)
        << err.message();
    int kms = 0;
    for (const auto& r : TheLocalStack()->Requests()) kms += r["service"] == "kms";
    EXPECT_EQ(kms, c.sealed ? 1 : 0);
    EXPECT_TRUE(DynamoRequests(/*withReads=*/false).empty());
  }
  EXPECT_TRUE(ItemsOf("brimhaven-local_audit", name).empty());

  // A large value that fits is stored and read back whole.
  Secret fits;
  fits.Name = name;
  fits.Plaintext = SecureBytes(300000, 'y');
  ASSERT_OK(m->Put(fits));
  EXPECT_EQ(Current(name), std::string(300000, 'y'));
}

TEST_F(ManagerWriteTest, PlaintextNeverLeavesSealed) {
  const std::string name = UniqueName("secrecy");
  // A distinctive marker that the patched value extends, so one search finds the plaintext of
  // either version.
  const std::string value = "PLAINTEXT-MARKER-7f3a";
  ASSERT_OK(PutValue(name, value));
  PatchInput patch;
  patch.Name = name;
  patch.Plaintext = ToSecureBytes(value + "-2");
  ASSERT_OK(m->Patch(patch));
  ASSERT_OK(m->Copy(name, name + "-copy"));
  // The record reaches back to SetUp and is dumped for all services, so it covers the put, the
  // patch and the copy together.
  std::string all = TheLocalStack()->Requests().dump();
  EXPECT_EQ(all.find("PLAINTEXT-MARKER"), std::string::npos);
  for (const auto& e : ItemsOf("brimhaven-local_audit", name)) {
    for (const auto& [k, v] : e) {
      // GetS gives null for attributes of other types, so the search covers the string ones.
      if (const std::string* s = v.GetS()) {
        EXPECT_EQ(s->find("PLAINTEXT-MARKER"), std::string::npos);
      }
    }
  }
}

}  // namespace
}  // namespace brimhaven::manager
