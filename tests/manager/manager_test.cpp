/*
 * Drives the manager's seal, read, cache, batch and clean-up paths against fakes, checking both
 * the results and the exact requests sent. The fixture builds a manager and then places its
 * DynamoDB and KMS fakes in the client loader under us-west-2, which has to happen before the
 * first seal or read. A test queues answers on the DynamoDB fake, makes the call that consumes
 * them, and then inspects the recorded queries, KMS calls, heartbeat reports and measurements.
 * Sealed items are made by the manager under test, so preparing one leaves traces in the same
 * recorders.
 */
#include "manager/manager.h"

#include <gtest/gtest.h>

#include <atomic>

#include "logging/noop_logger.h"
#include "manager/dynamo_secret.h"
#include "tests/internal/envelope/fakes.h"
#include "tests/manager/fakes.h"
#include "tests/manager/peers.h"
#include "tests/support/test_util.h"

namespace brimhaven::manager {
namespace {

using aws::dynamodb::AttributeMap;
using AV = aws::dynamodb::AttributeValue;
using testing::FakeDynamoDB;
using testing::FakeHeartbeat;
using testing::FakeKMS;
using testing::RecordingStatter;

std::string Text(const SecureBytes& b) { return std::string(b.begin(), b.end()); }

// The db and kms fakes live as long as the fixture and serve every manager that Build makes, so
// their recorded calls add up across rebuilds. The heartbeat and the statter are replaced on each
// Build.
class ManagerFixture : public ::testing::Test {
 protected:
  void SetUp() override { Build(FakeKMS::kKeyARN); }
  void TearDown() override {
    // A test may have reset m itself, hence the null check. The result is dropped because CleanUp
    // may already have run in the test body, and it can be repeated.
    if (m) (void)m->CleanUp();
  }

  // May be called again within a test. The earlier manager is cleaned up first, so that its
  // heartbeat loop has ended before its last fixture reference goes away.
  void Build(const std::string& configuredKey) {
    if (m) (void)m->CleanUp();
    manager::Config cfg;
    cfg.TableName = "brimhaven-test";
    cfg.Logger = logging::Noop();
    // Read at build time only: a test that sets the flag has to call Build again before it counts.
    cfg.PrefetchReportCredentials = prefetch_report_credentials;
    ConfigTestPeer::SetPrimaryRegion(cfg, "us-west-2");
    ConfigTestPeer::SetKMSKey(cfg, {"us-west-2", configuredKey});
    heartbeat = std::make_shared<FakeHeartbeat>();
    statter = std::make_shared<RecordingStatter>();
    m = ManagerImpl::NewWithCollaborators(cfg, {statter, heartbeat, nullptr, nullptr});
    // The region must match the primary region and key region set above. The loader keeps one
    // client per region, so anything asked of another region would not reach these fakes.
    ManagerTestPeer::Loader(*m).SetDynamoDB("us-west-2", db);
    ManagerTestPeer::Loader(*m).SetKMS("us-west-2", kms);
  }

  // A main- or audit-table item holding `plaintext` sealed by the manager.
  AttributeMap SealedItem(const std::string& name, const std::string& plaintext,
                          std::int64_t* updatedAt = nullptr) {
    Secret s;
    s.Name = name;
    s.Class = 2;
    s.Plaintext = ToSecureBytes(plaintext);
    // Seal sets the stamp, the key ARN and the ciphertext, so UpdatedAt can be read only after it.
    // A gtest ASSERT needs a void function, so a failure here is recorded and the helper carries
    // on.
    EXPECT_OK(m->Seal(&s));
    if (updatedAt) *updatedAt = s.UpdatedAt;
    return asDynamoSecret(s).ToItem();
  }

  std::shared_ptr<FakeDynamoDB> db = std::make_shared<FakeDynamoDB>();
  std::shared_ptr<FakeKMS> kms = std::make_shared<FakeKMS>();
  std::shared_ptr<FakeHeartbeat> heartbeat;
  std::shared_ptr<RecordingStatter> statter;
  std::shared_ptr<Manager> m;
  bool prefetch_report_credentials = false;
};

TEST_F(ManagerFixture, TableNames) {
  EXPECT_EQ(m->TableName(), "brimhaven-test");
  EXPECT_EQ(m->AuditTableName(), "brimhaven-test_audit");
  EXPECT_EQ(m->NamespaceTableName(), "brimhaven-test_namespaces");
}

TEST_F(ManagerFixture, SealStampsSealsAndWipes) {
  Secret s;
  s.Name = "team/db";
  s.Plaintext = ToSecureBytes("correct horse");
  // Taken before the call, so the lower bound holds even if the clock moves to the next second
  // while sealing.
  auto before = std::time(nullptr);
  ASSERT_OK(m->Seal(&s));
  EXPECT_GE(s.UpdatedAt, before);
  EXPECT_TRUE(s.Plaintext.empty());
  // The 13 bytes of "correct horse" grow by 28 when sealed, giving 41 bytes.
  EXPECT_EQ(s.Ciphertext().size(), 13u + 28u);
  EXPECT_FALSE(s.Key().empty());
  EXPECT_EQ(s.KeyARN, FakeKMS::kKeyARN);
  // The data key is bound to the name and the stamp. Seal therefore has to stamp the record before
  // it asks for the key, and changing either value afterwards makes the record impossible to open.
  EXPECT_EQ(kms->generate_calls.back().EncryptionContext,
            (aws::kms::EncryptionContextType{{"name", "team/db"},
                                             {"updated_at", std::to_string(s.UpdatedAt)}}));
  // Measurements appear in the order they finish, so the inner key request comes before the seal
  // that contains it.
  auto measured = statter->Snapshot();
  ASSERT_EQ(measured.size(), 2u);
  EXPECT_EQ(measured[0].name, "GenerateDataKey");
  EXPECT_EQ(measured[1].name, "secret.Seal");
  EXPECT_EQ(measured[1].dimensions[0].Name, "SecretName");
  EXPECT_EQ(measured[1].dimensions[0].Value, "team/db");

  // The same record can be opened again at once, because Seal wipes only the plaintext and leaves
  // the ciphertext, key and stamp in place.
  ASSERT_OK(m->Decrypt(&s));
  EXPECT_EQ(Text(s.Plaintext), "correct horse");
  EXPECT_EQ(statter->Names().back(), "secret.Decrypt");
}

TEST_F(ManagerFixture, FailedSealKeepsThePlaintext) {
  kms->fail_next = Error::AWSService("DisabledException", "disabled", 400, "r");
  Secret s;
  s.Name = "n";
  s.Plaintext = ToSecureBytes("keep me");
  Error err = m->Seal(&s);
  ASSERT_FALSE(err.ok());
  // Wiping may happen only after a successful seal; otherwise a KMS outage would cost the caller
  // its only copy of the text.
  EXPECT_EQ(Text(s.Plaintext), "keep me");
  // The stamp is set before the KMS call that needs it, so it remains after a failure. A non-zero
  // UpdatedAt is therefore no proof that a record was sealed.
  EXPECT_NE(s.UpdatedAt, 0);
  EXPECT_TRUE(statter->Snapshot().back().failed);
}

// Issue: the key configured by alias (or bare id) must still give readable values.
TEST_F(ManagerFixture, AliasConfiguredKeyWritesReadableValues) {
  for (const char* configured : {FakeKMS::kAliasName, FakeKMS::kKeyId, FakeKMS::kKeyARN}) {
    Build(configured);
    // SealedItem has to run after Build, since it seals with the current m and so under the key
    // spelling being tried. Whatever the spelling, the stored record carries the full ARN.
    db->AnswerQuery({SealedItem("team/alias", "readable")});
    auto got = m->Get("team/alias");
    ASSERT_OK(got) << configured;
    // Get wraps a pointer in a result: the first check covers errors, this one covers a missing
    // name, and both are needed before the double dereference below.
    ASSERT_NE(*got, nullptr);
    EXPECT_EQ(Text((*got)->Plaintext), "readable");
    EXPECT_EQ((*got)->KeyARN, FakeKMS::kKeyARN);
  }
}

TEST_F(ManagerFixture, DecryptOfNoRecordAndFailedDecrypt) {
  // A null record is accepted as success and is not measured, so the result of a lookup that found
  // nothing can be passed straight on.
  ASSERT_OK(m->Decrypt(nullptr));
  EXPECT_TRUE(statter->Snapshot().empty());

  auto item = SealedItem("n", "v");
  auto s = unmarshalSecret(item);
  ASSERT_OK(s);
  s->UpdatedAt += 1;  // another context
  // Old text is planted to show that a failed decrypt clears the field, so a caller that overlooks
  // the error cannot take it for the real value.
  s->Plaintext = ToSecureBytes("stale");
  Error err = m->Decrypt(&*s);
  EXPECT_EQ(err.message(), "unable to decrypt data key");
  EXPECT_TRUE(s->Plaintext.empty());
  // Opening always asks the us-west-2 client, whatever the configured key's region.
  EXPECT_TRUE(kms->decrypt_calls.back().KeyId.empty());
}

TEST_F(ManagerFixture, GetQueriesDecryptsAndReportsTheFetch) {
  std::int64_t updatedAt = 0;
  db->AnswerQuery({SealedItem("team/db", "pw", &updatedAt)});
  // Sealing the item above left measurements of its own. Clearing them lets the final check
  // compare the full list produced by Get alone.
  statter->Clear();
  auto got = m->Get("team/db");
  ASSERT_OK(got);
  ASSERT_NE(*got, nullptr);
  EXPECT_EQ(Text((*got)->Plaintext), "pw");
  EXPECT_EQ((*got)->Class, 2);

  ASSERT_EQ(db->queries.size(), 1u);
  const auto& q = db->queries[0];
  EXPECT_EQ(q.TableName, "brimhaven-test");
  // DynamoDB reserves the word "name", so the expression has to refer to the attribute through the
  // #N placeholder.
  EXPECT_EQ(q.KeyConditionExpression, "#N = :name");
  EXPECT_EQ(q.ExpressionAttributeNames,
            (aws::dynamodb::ExpressionAttributeNameMap{{"#N", "name"}}));
  EXPECT_EQ(q.ExpressionAttributeValues, (AttributeMap{{":name", AV::S("team/db")}}));
  // A strongly consistent read, so a Get that follows a finished write cannot return the older
  // item.
  EXPECT_EQ(q.ConsistentRead, std::optional<bool>(true));
  EXPECT_EQ(q.ReturnConsumedCapacity, "INDEXES");
  // The name alone is the main table's key, so at most one item can match and neither a limit nor
  // a direction is needed.
  EXPECT_FALSE(q.Limit.has_value());
  EXPECT_FALSE(q.ScanIndexForward.has_value());

  auto fetched = heartbeat->Fetched();
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(fetched[0].Name, "team/db");
  EXPECT_EQ(fetched[0].UpdatedAt, updatedAt);
  // Nested steps finish from the inside out: the KMS call, then the opening of the record, then
  // the whole read.
  EXPECT_EQ(statter->Names(),
            (std::vector<std::string>{"Decrypt", "secret.Decrypt", "secret.get"}));
}

TEST_F(ManagerFixture, GetOfAMissingNameIsNoErrorAndNoReport) {
  db->AnswerQuery({});
  auto got = m->Get("nope");
  ASSERT_OK(got);
  EXPECT_EQ(*got, nullptr);
  EXPECT_TRUE(heartbeat->Fetched().empty());
}

TEST_F(ManagerFixture, GetErrorMessages) {
  // This item has no value or key column, yet the error speaks of the tombstone: that check comes
  // before the one for required columns.
  db->AnswerQuery({{{"name", AV::S("gone")}, {"tombstone", AV::Bool(true)}}});
  auto got = m->Get("gone");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(),
            "Failed to fetch secret gone. Error was: Secret has been tombstoned");

  db->query_answers.push_back(Error::AWSService("ResourceNotFoundException", "no table", 400, "r"));
  got = m->Get("x");
  EXPECT_EQ(got.error().message(),
            "Failed to fetch secret x. Error was: table brimhaven-test not found "
            "(brimhaven-admin create-tables creates the environment's tables): "
            "ResourceNotFoundException: no table\n\tstatus code: 400, request id: r")
      << "a missing table is named";
  EXPECT_EQ(got.error().code(), "ResourceNotFoundException") << "the wrap keeps the AWS code";
  EXPECT_EQ(got.error().request_id(), "r");

  auto item = SealedItem("x", "v");
  item["updated_at"] = AV::N("1");  // the data key is bound to another version
  db->AnswerQuery({item});
  got = m->Get("x");
  EXPECT_EQ(got.error().message(),
            "Failed to decrypt secret x. Error was: unable to decrypt data key ");
  // None of the three failures is reported to the heartbeat. A fetch counts only once the caller
  // actually receives a value.
  EXPECT_TRUE(heartbeat->Fetched().empty());
  EXPECT_TRUE(statter->Snapshot().back().failed);
}

TEST_F(ManagerFixture, CacheIsDisabledByDefault) {
  // Two answers are queued because, without a cache, each Get consumes one.
  db->AnswerQuery({SealedItem("c", "v")});
  db->AnswerQuery({SealedItem("c", "v")});
  ASSERT_OK(m->Get("c"));
  ASSERT_OK(m->Get("c"));
  EXPECT_EQ(db->queries.size(), 2u);
  EXPECT_EQ(heartbeat->Fetched().size(), 2u);
  EXPECT_FALSE(ManagerTestPeer::Cache(*m)->IsEnabled());
}

TEST_F(ManagerFixture, EnabledCacheServesTheSameRecordWithoutReads) {
  ManagerTestPeer::EnableCache(*m);
  db->AnswerQuery({SealedItem("c", "v")});
  auto first = m->Get("c");
  ASSERT_OK(first);
  // Counted after the first Get, which had to decrypt. An unchanged count afterwards shows that
  // the cache holds the opened record, not the sealed one.
  auto kmsCalls = kms->decrypt_calls.size();
  auto second = m->Get("c");
  ASSERT_OK(second);
  // Callers share one stored object instead of getting copies, so a cached record has to be
  // treated as read-only.
  EXPECT_EQ(first->get(), second->get()) << "the stored record itself";
  EXPECT_EQ(db->queries.size(), 1u);
  EXPECT_EQ(kms->decrypt_calls.size(), kmsCalls);
  // A cache hit sends no further report, so the heartbeat counts reads from the table, not calls
  // to Get.
  EXPECT_EQ(heartbeat->Fetched().size(), 1u);

  // A removed entry (an update broadcast) is read again.
  ManagerTestPeer::Cache(*m)->Delete("c");
  db->AnswerQuery({SealedItem("c", "w")});
  auto third = m->Get("c");
  ASSERT_OK(third);
  EXPECT_EQ(Text((*third)->Plaintext), "w");
  EXPECT_EQ(db->queries.size(), 2u);

  // A stored absence is a miss.
  db->AnswerQuery({});
  db->AnswerQuery({});
  ASSERT_OK(m->Get("missing"));
  ASSERT_OK(m->Get("missing"));
  // One query for the first read, one after the Delete and two for the missing name make four; the
  // second Get of "c" added none.
  EXPECT_EQ(db->queries.size(), 4u);

  // Disabling installs a new cache: nothing survives.
  ManagerTestPeer::DisableCache(*m);
  ManagerTestPeer::EnableCache(*m);
  db->AnswerQuery({SealedItem("c", "v")});
  ASSERT_OK(m->Get("c"));
  EXPECT_EQ(db->queries.size(), 5u);
}

TEST(CacheTest, DisabledCacheStoresNothing) {
  // A default-constructed cache is the disabled kind. Its Set is dropped silently and its Delete
  // does nothing, so callers need not ask first whether caching is on.
  cache disabled;
  auto s = std::make_shared<const Secret>();
  disabled.Set("k", s);
  EXPECT_EQ(disabled.Get("k"), nullptr);
  disabled.Delete("k");
  auto enabled = cache::Enabled();
  enabled->Set("k", s);
  EXPECT_EQ(enabled->Get("k"), s);
  // Storing null replaces the earlier entry and reads back just like an absent key, which is why
  // the cache cannot remember that a name is missing.
  enabled->Set("k", nullptr);
  EXPECT_EQ(enabled->Get("k"), nullptr);
}

TEST_F(ManagerFixture, GetVersionReadsTheAuditTable) {
  db->AnswerQuery({SealedItem("v", "old")});
  // The queued item carries the time of its sealing, not the version asked for. It still opens,
  // because the encryption context is taken from the item that was read.
  auto got = m->GetVersion("v", 1700000123);
  ASSERT_OK(got);
  ASSERT_NE(*got, nullptr);
  EXPECT_EQ(Text((*got)->Plaintext), "old");
  const auto& q = db->queries.back();
  EXPECT_EQ(q.TableName, "brimhaven-test_audit");
  EXPECT_EQ(q.KeyConditionExpression, "#N = :name AND updated_at = :updated_at");
  EXPECT_EQ(q.ExpressionAttributeValues,
            (AttributeMap{{":name", AV::S("v")}, {":updated_at", AV::N("1700000123")}}));
  EXPECT_EQ(q.ConsistentRead, std::optional<bool>(true));
  EXPECT_EQ(q.ReturnConsumedCapacity, "INDEXES");
  // Reading an old version is not reported as a fetch, unlike a Get of the current one.
  EXPECT_TRUE(heartbeat->Fetched().empty());
  EXPECT_EQ(statter->Names().back(), "secret.get");

  db->AnswerQuery({});
  got = m->GetVersion("v", 1);
  ASSERT_OK(got);
  EXPECT_EQ(*got, nullptr);

  db->AnswerQuery({{{"name", AV::S("v")}, {"tombstone", AV::Bool(true)}}});
  got = m->GetVersion("v", 2);
  // The error comes back bare, without the "Failed to fetch secret" text that Get puts around it,
  // so it can be compared directly.
  EXPECT_EQ(got.error(), ErrSecretTombstoned);
}

TEST_F(ManagerFixture, GetVersionsEncryptedPagesAndSkipsTombstones) {
  // The limit has to be positive, and a bad one is refused before any query. Zero is an error
  // here, whereas History takes it to mean no limit.
  for (std::int64_t limit : {0, -1}) {
    auto page = m->GetVersionsEncrypted("p", limit, 0);
    EXPECT_EQ(page.error(), ErrNegativeLimit);
  }
  EXPECT_TRUE(db->queries.empty());

  auto newest = SealedItem("p", "3");
  // Changing the stamp would make this item impossible to decrypt. That does not matter here,
  // since the page is returned sealed.
  newest["updated_at"] = AV::N("300");
  auto tomb = AttributeMap{
      {"name", AV::S("p")}, {"updated_at", AV::N("200")}, {"tombstone", AV::Bool(true)}};
  // The second argument is the key at which the page ended; its updated_at, 200, becomes NextKey.
  db->AnswerQuery({newest, tomb}, {{"name", AV::S("p")}, {"updated_at", AV::N("200")}});
  auto page = m->GetVersionsEncrypted("p", 2, 0);
  ASSERT_OK(page);
  // The tombstone uses up one of the two places and is then left out. A page shorter than its
  // limit is therefore not the last one; only a NextKey of 0 says that.
  ASSERT_EQ(page->Secrets.size(), 1u);
  EXPECT_EQ(page->Secrets[0].UpdatedAt, 300);
  EXPECT_TRUE(page->Secrets[0].Plaintext.empty());
  EXPECT_EQ(page->NextKey, 200);
  EXPECT_EQ(page->Limit, 2);
  EXPECT_EQ(page->OffsetKey, 0);
  const auto& first = db->queries.back();
  EXPECT_EQ(first.TableName, "brimhaven-test_audit");
  EXPECT_EQ(first.KeyConditionExpression, "#N = :name");
  EXPECT_EQ(first.Limit, std::optional<std::int32_t>(2));
  EXPECT_EQ(first.ScanIndexForward, std::optional<bool>(false));
  EXPECT_EQ(first.ConsistentRead, std::optional<bool>(true));
  EXPECT_EQ(first.ReturnConsumedCapacity, "INDEXES");
  EXPECT_TRUE(first.ExclusiveStartKey.empty());
  EXPECT_EQ(statter->Names().back(), "secret.get.versions.encrypted");

  db->AnswerQuery({});
  // The caller hands back just the number 200, and the manager rebuilds the full start key from it
  // and the name.
  page = m->GetVersionsEncrypted("p", 2, 200);
  ASSERT_OK(page);
  EXPECT_TRUE(page->Secrets.empty());
  EXPECT_EQ(page->NextKey, 0);
  EXPECT_EQ(page->OffsetKey, 200);
  EXPECT_EQ(db->queries.back().ExclusiveStartKey,
            (AttributeMap{{"name", AV::S("p")}, {"updated_at", AV::N("200")}}));

  // Any failure other than a tombstone fails the page; so does an unreadable next key.
  db->AnswerQuery({newest, {{"name", AV::S("p")}, {"updated_at", AV::N("100")}}});
  EXPECT_EQ(m->GetVersionsEncrypted("p", 5, 0).error().message(),
            "error validating secret from dynamodb: value column value required");
  db->AnswerQuery({newest}, {{"name", AV::S("p")}, {"updated_at", AV::S("x")}});
  EXPECT_FALSE(m->GetVersionsEncrypted("p", 5, 0).ok());
}

TEST_F(ManagerFixture, GetEncryptedAndExist) {
  db->AnswerQuery({SealedItem("e", "v")});
  auto sealed = m->GetEncrypted("e");
  ASSERT_OK(sealed);
  ASSERT_NE(*sealed, nullptr);
  EXPECT_TRUE((*sealed)->Plaintext.empty());
  EXPECT_FALSE((*sealed)->Ciphertext().empty());
  EXPECT_EQ(db->queries.back().TableName, "brimhaven-test");

  db->AnswerQuery({SealedItem("e", "v")});
  EXPECT_EQ(*m->Exist("e"), true);
  db->AnswerQuery({});
  EXPECT_EQ(*m->Exist("e"), false);
  db->AnswerQuery({{{"name", AV::S("e")}, {"tombstone", AV::Bool(true)}}});
  EXPECT_EQ(m->Exist("e").error(), ErrSecretTombstoned);
  // Neither looking at the sealed record nor asking whether it exists counts as a fetch, since no
  // plaintext is handed out.
  EXPECT_TRUE(heartbeat->Fetched().empty());
  for (const auto& name : statter->Names()) EXPECT_NE(name, "secret.get");
}

TEST_F(ManagerFixture, CrossEnvironmentSecretsSetResendsUnprocessedKeys) {
  // An empty list is answered without a request, because DynamoDB rejects a batch get that has no
  // keys.
  auto empty = m->CrossEnvironmentSecretsSet({});
  ASSERT_OK(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_TRUE(db->batch_gets.empty());

  aws::dynamodb::BatchGetItemOutput first;
  first.Responses["brimhaven-test"] = {{{"name", AV::S("a")}, {"cross_env", AV::Bool(true)}},
                                       {{"name", AV::S("b")}, {"cross_env", AV::Bool(false)}}};
  aws::dynamodb::KeysAndAttributes left;
  left.Keys = {{{"name", AV::S("c")}}};
  left.ProjectionExpression = "#N,cross_env";
  left.ExpressionAttributeNames = {{"#N", "name"}};
  // The key for "c" comes back unprocessed, as DynamoDB does when it stops early. The manager has
  // to resend just those keys until none are left, or "c" would be missing from the set without
  // any error.
  first.UnprocessedKeys["brimhaven-test"] = left;
  aws::dynamodb::BatchGetItemOutput second;
  second.Responses["brimhaven-test"] = {{{"name", AV::S("c")}, {"cross_env", AV::Bool(true)}}};
  db->batch_get_answers.push_back(first);
  db->batch_get_answers.push_back(second);

  auto set = m->CrossEnvironmentSecretsSet({"a", "b", "c", "d"});
  ASSERT_OK(set);
  // "a" comes from the first answer and "c" from the second. "b" is left out because its flag is
  // false, and "d" because no item came back for it, which is not an error.
  EXPECT_EQ(*set, (std::set<std::string>{"a", "c"}));
  ASSERT_EQ(db->batch_gets.size(), 2u);
  const auto& req = db->batch_gets[0].RequestItems.at("brimhaven-test");
  ASSERT_EQ(req.Keys.size(), 4u);
  EXPECT_EQ(req.Keys[3], (AttributeMap{{"name", AV::S("d")}}));
  EXPECT_EQ(req.ProjectionExpression, "#N,cross_env");
  EXPECT_EQ(req.ExpressionAttributeNames,
            (aws::dynamodb::ExpressionAttributeNameMap{{"#N", "name"}}));
  // Left unset, which DynamoDB treats as an eventually consistent read, unlike the queries for a
  // single secret.
  EXPECT_FALSE(req.ConsistentRead.has_value());
  EXPECT_TRUE(db->batch_gets[0].ReturnConsumedCapacity.empty());
  EXPECT_EQ(db->batch_gets[1].RequestItems.at("brimhaven-test").Keys, left.Keys);

  db->batch_get_answers.push_back(Error::New("boom"));
  EXPECT_EQ(m->CrossEnvironmentSecretsSet({"a"}).error().message(), "boom");
  aws::dynamodb::BatchGetItemOutput bad;
  // A flag of the wrong type fails the whole call; taking it as false would hide a damaged item.
  bad.Responses["brimhaven-test"] = {{{"name", AV::S("a")}, {"cross_env", AV::S("yes")}}};
  db->batch_get_answers.push_back(bad);
  EXPECT_FALSE(m->CrossEnvironmentSecretsSet({"a"}).ok());
}

TEST_F(ManagerFixture, CleanUpStopsTheHeartbeatAndIsRepeatable) {
  // The loop must be running first; otherwise the later check that CleanUp joined it would show
  // little.
  ASSERT_TRUE(heartbeat->started.WaitFor(std::chrono::seconds(5)));
  m->FlushHeartbeat(closer::Background());
  EXPECT_EQ(heartbeat->flushes, 1);
  ASSERT_OK(m->CleanUp());
  EXPECT_TRUE(heartbeat->loop_ended.IsGiven()) << "CleanUp joined the loop";
  ASSERT_OK(m->CleanUp());
  // Each CleanUp stops the heartbeat again, so Stop has to tolerate repeated calls. TearDown adds
  // one more after this check.
  EXPECT_EQ(heartbeat->stops, 2);
}

TEST_F(ManagerFixture, CleanUpHandingOffReportTakesTheReportBeforeTheHeartbeatStops) {
  ASSERT_TRUE(heartbeat->started.WaitFor(std::chrono::seconds(5)));
  heartbeat->report.emplace();
  heartbeat->report->body = "the report";
  auto report = m->CleanUpHandingOffReport();
  ASSERT_OK(report);
  ASSERT_TRUE(report->has_value());
  EXPECT_EQ((*report)->body, "the report");
  // This is the number of stops seen at the moment the report was taken, so zero proves the order:
  // take first, stop afterwards.
  EXPECT_EQ(heartbeat->stops_at_take, 0) << "taken while the loop still held it";
  EXPECT_TRUE(heartbeat->loop_ended.IsGiven()) << "and the loop ended as with CleanUp";
}

TEST_F(ManagerFixture, CleanUpSecretColumnsRemovesTheAttribute) {
  ASSERT_OK(ManagerTestPeer::CleanUpSecretColumns(*m, "team/db"));
  ASSERT_EQ(db->updates.size(), 1u);
  EXPECT_EQ(db->updates[0].TableName, "brimhaven-test");
  EXPECT_EQ(db->updates[0].Key, (AttributeMap{{"name", AV::S("team/db")}}));
  // REMOVE drops the one attribute and leaves the rest of the item alone. DynamoDB also accepts it
  // when the attribute is already gone, so the step can be repeated.
  EXPECT_EQ(db->updates[0].UpdateExpression, "REMOVE encrypted_data_keys");
  EXPECT_TRUE(db->updates[0].ReturnConsumedCapacity.empty());
}

TEST(ManagerLifetimeTest, DestroyingWithoutCleanUpLeavesTheLoopToTheProcess) {
  // Held outside the inner scope, so the loop can still be watched and stopped once the manager is
  // gone.
  auto heartbeat = std::make_shared<FakeHeartbeat>();
  manager::Config cfg;
  cfg.TableName = "t";
  cfg.Logger = logging::Noop();
  {
    auto m = ManagerImpl::NewWithCollaborators(cfg, {nullptr, heartbeat, nullptr, nullptr});
    ASSERT_TRUE(heartbeat->started.WaitFor(std::chrono::seconds(5)));
  }
  // The loop still runs and still owns its client; stopping it later is harmless.
  EXPECT_FALSE(heartbeat->loop_ended.IsGiven());
  (void)heartbeat->Stop();
  // The loop ends on its own thread some time after Stop, so the test waits for the signal instead
  // of checking it once.
  EXPECT_TRUE(heartbeat->loop_ended.WaitFor(std::chrono::seconds(5)));
}

// Report credentials whose fetch is held until the test lets it end.
class HeldCredentials final : public aws::auth::CredentialsProvider {
 public:
  // Signals that it has started before it blocks, so a test can tell that a fetch is under way
  // while it is still held. If nobody releases it, it gives up after ten seconds and sets
  // held_too_long, so the test fails instead of hanging.
  Result<aws::auth::Credentials> Retrieve(const closer::ContextPtr&) override {
    ++calls;
    started.Give();
    if (!release.WaitFor(std::chrono::seconds(10))) held_too_long = true;
    aws::auth::Credentials credentials;
    credentials.access_key_id = "AKID";
    credentials.secret_access_key = "secret";
    return credentials;
  }
  // The fetch runs off the test's own thread, so the values it shares with the assertions are
  // atomic.
  std::atomic<int> calls{0};
  std::atomic<bool> held_too_long{false};
  closer::Signal started;
  closer::Signal release;
};

TEST_F(ManagerFixture, GetFetchesTheReportCredentialsAheadOnlyWhenAskedAndOnceItFindsItsSecret) {
  // Not asked for (a caller that may never send the reports): nothing is fetched ahead.
  auto unasked = std::make_shared<HeldCredentials>();
  ManagerTestPeer::SetReportCredentials(*m, {unasked});
  db->AnswerQuery({SealedItem("team/db", "pw")});
  ASSERT_OK(m->Get("team/db"));
  ASSERT_OK(m->CleanUp());
  // Destroying the manager waits for a running fetch, so the zero checked next is final and not
  // just an early look.
  m.reset();
  EXPECT_EQ(unasked->calls, 0);

  prefetch_report_credentials = true;
  Build(FakeKMS::kKeyARN);
  auto credentials = std::make_shared<HeldCredentials>();
  // The null entry checks that a missing provider in the list is tolerated.
  ManagerTestPeer::SetReportCredentials(*m, {credentials, nullptr});

  // Nothing found: no report follows, so nothing is fetched for one.
  db->AnswerQuery({});
  ASSERT_OK(m->Get("nope"));
  db->AnswerQuery({SealedItem("team/db", "pw")});
  ASSERT_OK(m->Get("team/db")) << "the read does not wait for the fetch";
  EXPECT_TRUE(credentials->started.WaitFor(std::chrono::seconds(5)));
  credentials->release.Give();
  // By now the fetch has been released. This further successful read must not start a second one.
  db->AnswerQuery({SealedItem("team/db", "pw")});
  ASSERT_OK(m->Get("team/db"));
  ASSERT_OK(m->CleanUp());
  m.reset();  // joins the fetch
  EXPECT_EQ(credentials->calls, 1) << "once per manager";
  // Had the second read waited for the credentials, the release after it would have come too late
  // and this flag would be set.
  EXPECT_FALSE(credentials->held_too_long);
}

TEST(ClientLoaderTest, OneClientPerRegion) {
  manager::Config cfg;
  cfg.AWSConfig = std::make_shared<aws::Config>();
  clientLoader loader(cfg);
  // Clients are compared by address. Getting the same object back for a region is also what lets a
  // fake, once placed in the loader, serve every later call there.
  auto a = loader.DynamoDB("us-west-2");
  auto b = loader.DynamoDB("us-west-2");
  auto c = loader.DynamoDB("eu-west-1");
  ASSERT_OK(a);
  ASSERT_OK(c);
  EXPECT_EQ(a->get(), b->get());
  EXPECT_NE(a->get(), c->get());
  auto k1 = loader.KMS("us-west-2");
  auto k2 = loader.KMS("us-west-2");
  ASSERT_OK(k1);
  EXPECT_EQ(k1->get(), k2->get());
  EXPECT_NE(k1->get(), loader.KMS("us-east-1")->get());
}

}  // namespace
}  // namespace brimhaven::manager
