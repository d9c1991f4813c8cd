// The read path against tools/local-aws: items written independently (AWS JavaScript SDK and
// Node's crypto) and by our own sealing, read back with the exact requests checked in the
// stack's record.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "aws/client/session.h"
#include "aws/services/dynamodb/client.h"
#include "core/base64.h"
#include "logging/noop_logger.h"
#include "manager/credentials.h"
#include "manager/dynamo_secret.h"
#include "manager/manager.h"
#include "tests/manager/peers.h"
#include "tests/support/local_stack.h"
#include "tests/support/process.h"
#include "tests/support/test_util.h"

namespace brimhaven::manager {
namespace {

using aws::dynamodb::AttributeMap;
using AV = aws::dynamodb::AttributeValue;
using nlohmann::json;
using testing::TheLocalStack;

// The request bodies compared below spell this table name out again in raw JSON, so a change here
// has to be made there too.
constexpr const char* kTable = "brimhaven-local";
constexpr const char* kAuditTable = "brimhaven-local_audit";
constexpr const char* kAlias = "alias/brimhaven-local";

// Builds from iterators rather than a C string, so zero bytes inside a secret survive into the
// comparison.
std::string Text(const SecureBytes& b) { return std::string(b.begin(), b.end()); }
// Plaintext travels to and from the Node script in base64, because JSON text must be valid UTF-8
// and a secret may hold bytes such as 0xff that are not.
std::string B64(std::string_view s) {
  return Base64Encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

// Runs tests/integration/manager/stored_format.cjs with the stack's SDK packages.
json RunNode(const std::string& mode, const json& input) {
  auto source = testing::SourceDir();
  testing::ProcessOptions options;
  // The script does not sit beneath tools/local-aws, so Node's usual walk up the parent
  // directories would not find the packages there; NODE_PATH adds them.
  options.env["NODE_PATH"] = (source / "tools/local-aws/node_modules").string();
  auto result = testing::RunProcess(
      {"node", (source / "tests/integration/manager/stored_format.cjs").string(), mode,
       input.dump()},
      options);
  // A failed run is recorded as a non-fatal failure and answered with a null JSON value. Callers
  // therefore assert is_array() or is_object() on the result, which stops the test before it reads
  // anything from it.
  if (result.exit_code != 0) {
    ADD_FAILURE() << "node " << mode << " failed: " << result.err;
    return nullptr;
  }
  return json::parse(result.out);
}

// A client that goes around the manager, for placing and altering items directly. The static is
// initialised once, on the first call, and shared from then on.
std::shared_ptr<aws::dynamodb::API> Dynamo() {
  static auto client = [] {
    auto session = aws::client::Session::New(aws::Config{});
    EXPECT_TRUE(session.ok());
    return std::make_shared<aws::dynamodb::Client>(*session);
  }();
  return client;
}

// ASSERT_OK leaves only this helper when the write fails. The calling test is marked failed but
// carries on.
void Put(const std::string& table, const AttributeMap& item) {
  aws::dynamodb::PutItemInput input;
  input.TableName = table;
  input.Item = item;
  ASSERT_OK(Dynamo()->PutItem(input, closer::Background()));
}

// Requests of one service and operation recorded since the last reset.
std::vector<json> Recorded(const std::string& service, const std::string& operation) {
  // Keeps the order of the stack's record, so front() is the earliest matching request and back()
  // the latest.
  std::vector<json> out;
  for (const auto& r : TheLocalStack()->Requests()) {
    if (r["service"] == service && r["operation"] == operation) out.push_back(r["params"]);
  }
  return out;
}

class ManagerIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes GoogleTest skip the test body but still run TearDown, which is
    // why TearDown checks m for null.
    ASSERT_NE(TheLocalStack(), nullptr);
    manager::Config cfg;
    cfg.Environment = "local";
    cfg.ServiceName = "manager-integration-test";
    m = Manager::New(cfg);
    // Runs after construction so that the requests made while building the manager are not in the
    // record; tests that expect exactly one Query or Decrypt rely on this.
    TheLocalStack()->Reset();
  }
  void TearDown() override {
    if (m) (void)m->CleanUp();
  }

  // A manager of the local environment whose key is configured as `keyARN`.
  static std::shared_ptr<Manager> WithKey(const std::string& keyARN) {
    // The key is set last, over the merged defaults, so the manager is built with exactly the
    // spelling passed in, alias or ARN. The requests it sends to KMS then show that spelling.
    manager::Config cfg;
    cfg.Environment = "local";
    mergeConfig(cfg, getDefaultConfigByEnvironment("local"));
    ConfigTestPeer::SetKMSKey(cfg, {"us-west-2", keyARN});
    return ManagerImpl::NewWithCollaborators(cfg, {});
  }

  // Seals `plaintext` with `sealer` and stores it in the main and audit tables.
  static Secret SealAndStore(Manager& sealer, const std::string& name,
                             const std::string& plaintext) {
    // Seals and stores in separate steps instead of calling the manager's own write, so the read
    // tests do not depend on the write path. Seal fills in fields of s, among them UpdatedAt and
    // KeyARN, which callers use from the returned copy. The same item goes to both tables because
    // Get reads the main one and GetVersion the audit one.
    Secret s;
    s.Name = name;
    s.Plaintext = ToSecureBytes(plaintext);
    EXPECT_OK(sealer.Seal(&s));
    AttributeMap item = asDynamoSecret(s).ToItem();
    Put(kTable, item);
    Put(kAuditTable, item);
    return s;
  }

  // May be null in TearDown, either because SetUp stopped early or because a test released it
  // after its own CleanUp.
  std::shared_ptr<Manager> m;
};

TEST_F(ManagerIntegrationTest, ConstructionCompletesTheLocalEnvironment) {
  EXPECT_EQ(m->TableName(), kTable);
  EXPECT_EQ(m->AuditTableName(), kAuditTable);
  EXPECT_EQ(m->NamespaceTableName(), "brimhaven-local_namespaces");
  // The configured alias stays in KeyID, while KMSKey().KeyARN below holds a full key ARN. Later
  // tests take the ARN from there to compare with what is stored.
  EXPECT_EQ(m->Config().KeyID, kAlias);
  EXPECT_EQ(m->Config().PrimaryRegion(), "us-west-2");
  // rfind with position 0 can match only at the start of the string, so a result of 0 means
  // "begins with" and anything else is npos.
  EXPECT_EQ(m->Config().KMSKey().KeyARN.rfind("arn:aws:kms:us-west-2:", 0), 0u);
  EXPECT_NE(m->Config().ActionUser, "unknown-user-arn");
  EXPECT_NE(m->Config().ActionUser.find("arn:aws:"), std::string::npos);
  EXPECT_EQ(m->Config().Queue.Environment, "local");
  EXPECT_EQ(m->Config().InstanceID.size(), 36u);
}

TEST_F(ManagerIntegrationTest, ReadsItemsWrittenIndependently) {
  // The explicit length keeps the zero byte in the middle, where a plain C string would end after
  // 17 characters. The literal has 26 characters, so 27 also takes in its terminating zero: the
  // value both contains a zero byte and ends in one.
  const std::string secret = std::string("line one\nline two\0\xff binary", 27);
  json written = RunNode("write", json::array({{{"name", "compat/node/db"},
                                                {"plaintext", B64(secret)},
                                                {"updated_at", 1700000100},
                                                {"class", 4},
                                                {"key_id", kAlias},
                                                {"tables", {kTable, kAuditTable}}}}));
  ASSERT_TRUE(written.is_array());
  // Drops the writer's requests from the record but leaves the items in place, so the counts below
  // cover the manager's reads alone.
  TheLocalStack()->Reset();

  auto got = m->Get("compat/node/db");
  ASSERT_OK(got);
  ASSERT_NE(*got, nullptr);
  EXPECT_EQ(Text((*got)->Plaintext), secret);
  EXPECT_EQ((*got)->UpdatedAt, 1700000100);
  EXPECT_EQ((*got)->Class, 4);
  // The item was written with the alias as its key_id, yet the secret must carry the ARN the
  // writer reports, since that is what was stored.
  EXPECT_EQ((*got)->KeyARN, written[0]["key_arn"]);

  auto queries = Recorded("dynamodb", "Query");
  // One Get costs exactly one strongly consistent Query on the main table and one Decrypt.
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0], json::parse(R"({
    "TableName": "brimhaven-local",
    "KeyConditionExpression": "#N = :name",
    "ExpressionAttributeNames": {"#N": "name"},
    "ExpressionAttributeValues": {":name": {"S": "compat/node/db"}},
    "ConsistentRead": true,
    "ReturnConsumedCapacity": "INDEXES"})"));
  auto decrypts = Recorded("kms", "Decrypt");
  ASSERT_EQ(decrypts.size(), 1u);
  // KMS refuses to decrypt unless the context equals the one given at encryption, which ties a
  // data key to its name and version. Context values are strings, so the number 1700000100 has to
  // appear as "1700000100".
  EXPECT_EQ(decrypts[0]["EncryptionContext"],
            json({{"name", "compat/node/db"}, {"updated_at", "1700000100"}}));
  // For a symmetric key KMS finds the key from the ciphertext itself, so the request need not name
  // one.
  EXPECT_FALSE(decrypts[0].contains("KeyId"));

  auto version = m->GetVersion("compat/node/db", 1700000100);
  ASSERT_OK(version);
  ASSERT_NE(*version, nullptr);
  EXPECT_EQ(Text((*version)->Plaintext), secret);
  // The record was not reset after the Get, whose Query is still first in it; back() picks the one
  // GetVersion has just made.
  auto versionQuery = Recorded("dynamodb", "Query").back();
  // A single version is looked up in the audit table by both parts of its key. "name" goes through
  // the placeholder #N because it is a reserved word in DynamoDB expressions, while updated_at can
  // be written directly. DynamoDB carries numbers as strings under "N".
  EXPECT_EQ(versionQuery, json::parse(R"({
    "TableName": "brimhaven-local_audit",
    "KeyConditionExpression": "#N = :name AND updated_at = :updated_at",
    "ExpressionAttributeNames": {"#N": "name"},
    "ExpressionAttributeValues": {":name": {"S": "compat/node/db"}, ":updated_at": {"N": "1700000100"}},
    "ConsistentRead": true,
    "ReturnConsumedCapacity": "INDEXES"})"));

  // One second past the stored version. A version that does not exist is a successful result
  // holding a null pointer, not an error, so callers must check both.
  auto missing = m->GetVersion("compat/node/db", 1700000101);
  ASSERT_OK(missing);
  EXPECT_EQ(*missing, nullptr);
}

// Issue: a key configured by alias must still write readable values; the stored key ARN is what
// the value is authenticated with, for our reader and for any other.
TEST_F(ManagerIntegrationTest, AliasAndArnConfiguredKeysWriteReadableValues) {
  const std::string arn = m->Config().KMSKey().KeyARN;
  struct {
    const char* name;
    std::string configured;
  } cases[] = {{"compat/sealed/by-alias", kAlias}, {"compat/sealed/by-arn", arn}};
  for (const auto& c : cases) {
    // The sealer is built before the reset, so the record holds only what sealing and storing
    // send.
    auto sealer = WithKey(c.configured);
    TheLocalStack()->Reset();
    Secret s = SealAndStore(*sealer, c.name, "sealed by us");
    // Whichever spelling was configured, the secret must end up with the key's ARN.
    EXPECT_EQ(s.KeyARN, arn) << c.configured;
    auto generate = Recorded("kms", "GenerateDataKey");
    ASSERT_EQ(generate.size(), 1u);
    // The request names the key as it was configured, so the alias is passed on unchanged; only
    // the stored value is the ARN.
    EXPECT_EQ(generate[0]["KeyId"], c.configured);
    EXPECT_EQ(generate[0]["KeySpec"], "AES_256");
    // The context must use the UpdatedAt that Seal chose, because a reader rebuilds it from the
    // stored item.
    EXPECT_EQ(generate[0]["EncryptionContext"],
              json({{"name", c.name}, {"updated_at", std::to_string(s.UpdatedAt)}}));

    // Read by the fixture's manager, not by the sealer, so nothing the sealer may hold in memory
    // can help.
    auto got = m->Get(c.name);
    ASSERT_OK(got) << c.configured;
    ASSERT_NE(*got, nullptr);
    EXPECT_EQ(Text((*got)->Plaintext), "sealed by us");

    // The second reader shares none of our code, which shows that the stored form itself is right
    // and not merely consistent with our own reader.
    json opened = RunNode("read", {{"table", kTable}, {"key", {{"name", c.name}}}});
    ASSERT_TRUE(opened.is_object()) << c.configured;
    EXPECT_EQ(opened["plaintext"], B64("sealed by us"));
    EXPECT_EQ(opened["key_arn"], arn);
    (void)sealer->CleanUp();
  }
}

TEST_F(ManagerIntegrationTest, VersionsPageNewestFirstSkippingTombstones) {
  const std::string name = "compat/versions";
  json items = json::array();
  // Gives versions 1700001001 to 1700001005, in the audit table only, since listing versions does
  // not need a current item.
  for (int i = 1; i <= 5; ++i) {
    items.push_back({{"name", name},
                     {"plaintext", B64("v" + std::to_string(i))},
                     {"updated_at", 1700001000 + i},
                     {"key_id", kAlias},
                     {"tables", {kAuditTable}}});
  }
  ASSERT_TRUE(RunNode("write", items).is_array());
  // Tombstone version 4, as deletion does.
  aws::dynamodb::UpdateItemInput tomb;
  tomb.TableName = kAuditTable;
  tomb.Key = {{"name", AV::S(name)}, {"updated_at", AV::N("1700001004")}};
  // Only the flag is added and the rest of the item stays, so the query still returns version 4
  // and the manager has to leave it out.
  tomb.UpdateExpression = "SET tombstone = :t";
  tomb.ExpressionAttributeValues = {{":t", AV::Bool(true)}};
  ASSERT_OK(Dynamo()->UpdateItem(tomb, closer::Background()));
  TheLocalStack()->Reset();

  std::vector<std::int64_t> seen;
  // Zero means "from the newest" when passed as the offset and "nothing more" when returned as
  // NextKey.
  std::int64_t offset = 0;
  int pages = 0;
  for (;;) {
    auto page = m->GetVersionsEncrypted(name, 2, offset);
    ASSERT_OK(page);
    ++pages;
    EXPECT_EQ(page->Limit, 2);
    EXPECT_EQ(page->OffsetKey, offset);
    for (const auto& s : page->Secrets) {
      // Listing returns sealed versions only; that no Decrypt was recorded is checked further
      // down.
      EXPECT_TRUE(s.Plaintext.empty());
      seen.push_back(s.UpdatedAt);
    }
    if (page->NextKey == 0) break;
    offset = page->NextKey;
    // Ends the loop should NextKey never come back to 0.
    ASSERT_LT(pages, 10);
  }
  // With a limit of 2 the first query reads versions 5 and 4, and the page holds only 5 because 4
  // is tombstoned. The next page holds 3 and 2, and the last holds 1. A page shorter than the
  // limit is therefore not the end; only a NextKey of 0 is.
  EXPECT_EQ(seen, (std::vector<std::int64_t>{1700001005, 1700001003, 1700001002, 1700001001}));
  auto queries = Recorded("dynamodb", "Query");
  // One query for each page: a page thinned by a tombstone is not topped up with another request.
  ASSERT_EQ(queries.size(), static_cast<std::size_t>(pages));
  EXPECT_EQ(queries[0], json::parse(R"({
    "TableName": "brimhaven-local_audit",
    "KeyConditionExpression": "#N = :name",
    "ExpressionAttributeNames": {"#N": "name"},
    "ExpressionAttributeValues": {":name": {"S": "compat/versions"}},
    "ConsistentRead": true,
    "Limit": 2,
    "ScanIndexForward": false,
    "ReturnConsumedCapacity": "INDEXES"})"));
  // The second page starts after 1700001004, the tombstoned version. The position comes from the
  // last item read, not the last one returned; going on from 1700001005 would read the tombstone
  // again.
  EXPECT_EQ(queries[1]["ExclusiveStartKey"],
            json({{"name", {{"S", name}}}, {"updated_at", {{"N", "1700001004"}}}}));
  EXPECT_TRUE(Recorded("kms", "Decrypt").empty());

  // A limit of zero is refused with this error too, not only a negative one.
  EXPECT_EQ(m->GetVersionsEncrypted(name, 0, 0).error(), ErrNegativeLimit);
  // A name without versions gives an empty page and no error.
  auto none = m->GetVersionsEncrypted("compat/no-versions", 10, 0);
  ASSERT_OK(none);
  EXPECT_TRUE(none->Secrets.empty());
  EXPECT_EQ(none->NextKey, 0);
}

TEST_F(ManagerIntegrationTest, ExistAndGetEncrypted) {
  SealAndStore(*m, "compat/exists", "x");
  EXPECT_EQ(*m->Exist("compat/exists"), true);
  EXPECT_EQ(*m->Exist("compat/does-not-exist"), false);
  auto sealed = m->GetEncrypted("compat/exists");
  ASSERT_OK(sealed);
  ASSERT_NE(*sealed, nullptr);
  EXPECT_TRUE((*sealed)->Plaintext.empty());
  // One byte of plaintext plus the 28 bytes that sealing adds to it.
  EXPECT_EQ((*sealed)->Ciphertext().size(), 1u + 28u);
  std::string text = (*sealed)->ToJSON();
  EXPECT_EQ(text.find("plaintext"), std::string::npos);
  // An empty ActionUser is still printed, so readers of the JSON can count on the field being
  // there.
  EXPECT_NE(text.find("\"ActionUser\": \"\""), std::string::npos);
  auto missing = m->Get("compat/does-not-exist");
  ASSERT_OK(missing);
  EXPECT_EQ(*missing, nullptr);
}

TEST_F(ManagerIntegrationTest, CrossEnvironmentSecretsSet) {
  json items = json::array();
  // Two names flagged and one not, so the result shows that the flag is read and not merely that
  // the item exists.
  for (auto [name, cross] : {std::pair{"compat/cross/a", true}, std::pair{"compat/cross/b", false},
                             std::pair{"compat/cross/c", true}}) {
    items.push_back({{"name", name},
                     {"plaintext", B64("v")},
                     {"updated_at", 1700002000},
                     {"cross_env", cross},
                     {"key_id", kAlias},
                     {"tables", {kTable}}});
  }
  ASSERT_TRUE(RunNode("write", items).is_array());
  TheLocalStack()->Reset();
  auto set = m->CrossEnvironmentSecretsSet(
      {"compat/cross/a", "compat/cross/b", "compat/cross/c", "compat/cross/missing"});
  ASSERT_OK(set);
  // The unflagged name and the missing one are both left out without an error, so the set cannot
  // tell them apart.
  EXPECT_EQ(*set, (std::set<std::string>{"compat/cross/a", "compat/cross/c"}));
  auto batches = Recorded("dynamodb", "BatchGetItem");
  // More than one request is allowed, since BatchGetItem may leave keys unprocessed; only the
  // first must carry all four names.
  ASSERT_GE(batches.size(), 1u);
  // Only the name and the flag are requested, so no sealed value is fetched. The keys keep the
  // order of the argument.
  EXPECT_EQ(batches[0], json::parse(R"({"RequestItems": {"brimhaven-local": {
      "Keys": [{"name": {"S": "compat/cross/a"}}, {"name": {"S": "compat/cross/b"}},
               {"name": {"S": "compat/cross/c"}}, {"name": {"S": "compat/cross/missing"}}],
      "ProjectionExpression": "#N,cross_env",
      "ExpressionAttributeNames": {"#N": "name"}}}})"));

  auto none = m->CrossEnvironmentSecretsSet({"compat/cross/missing"});
  ASSERT_OK(none);
  EXPECT_TRUE(none->empty());
  // Repeated names are not removed beforehand, so the service's refusal reaches the caller as an
  // error and not as an empty set.
  auto failed = m->CrossEnvironmentSecretsSet({"compat/cross/a", "compat/cross/a"});
  EXPECT_FALSE(failed.ok()) << "DynamoDB refuses a key given twice";
}

TEST_F(ManagerIntegrationTest, BadItemsGiveTheirErrors) {
  Secret good = SealAndStore(*m, "compat/bad/base", "v");
  // A sound item that each case copies, renames and then spoils. Renaming alone already makes it
  // impossible to open, because the name is part of the encryption context, so a case expecting a
  // specific message shows that its check comes before decryption.
  AttributeMap base = asDynamoSecret(good).ToItem();
  struct {
    // An empty message means that some error is required but its wording is not checked.
    const char* name;
    std::function<void(AttributeMap&)> spoil;
    std::string message;
  } cases[] = {
      {"compat/bad/tombstone",
       [](AttributeMap& i) {
         i["tombstone"] = AV::Bool(true);
         i.erase("value");
       },
       "Failed to fetch secret compat/bad/tombstone. Error was: Secret has been tombstoned"},
      {"compat/bad/no-key", [](AttributeMap& i) { i.erase("key"); },
       "Failed to fetch secret compat/bad/no-key. Error was: error validating secret from "
       "dynamodb: key column value required"},
      {"compat/bad/base64", [](AttributeMap& i) { i["value"] = AV::S("%%%"); },
       "Failed to fetch secret compat/bad/base64. Error was: error base64 decoding ciphertext for "
       "secret compat/bad/base64: illegal base64 data at input byte 0"},
      {"compat/bad/type", [](AttributeMap& i) { i["updated_at"] = AV::S("soon"); }, ""},
      {"compat/bad/class", [](AttributeMap& i) { i["class"] = AV::N("1000"); }, ""},
  };
  for (const auto& c : cases) {
    AttributeMap item = base;
    item["name"] = AV::S(c.name);
    // Runs after the rename so that a case has the last word on the item.
    c.spoil(item);
    Put(kTable, item);
    auto got = m->Get(c.name);
    if (std::string(c.name) == "compat/bad/class") {
      // Class 1000 keeps its low 8 bits (232, read as -24); the value itself was sealed under
      // another name, so opening fails cleanly.
      ASSERT_FALSE(got.ok());
      // Only the beginning is compared; the rest of the message depends on the failure underneath.
      EXPECT_EQ(got.error().message().rfind("Failed to decrypt secret compat/bad/class.", 0), 0u);
      continue;
    }
    ASSERT_FALSE(got.ok()) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(got.error().message(), c.message);
    }
  }
  // Uses the item the loop stored. Get wraps this error in a message with the secret's name,
  // whereas GetEncrypted returns one that equals ErrSecretTombstoned itself.
  auto tombstoned = m->GetEncrypted("compat/bad/tombstone");
  EXPECT_EQ(tombstoned.error(), ErrSecretTombstoned);
}

TEST_F(ManagerIntegrationTest, GetReportsTheFetchToTheInventory) {
  Secret s = SealAndStore(*m, "compat/heartbeat", "v");
  // Forgets earlier reports, so what is found below was sent after this point.
  TheLocalStack()->ClearHeartbeats();
  ASSERT_OK(m->Get("compat/heartbeat"));
  // Must come before Heartbeats() is read, since the report looked for is the one CleanUp sends on
  // its way out.
  ASSERT_OK(m->CleanUp());  // one last report, within 10 seconds
  auto beats = TheLocalStack()->Heartbeats();
  ASSERT_FALSE(beats.empty());
  // The recorded body is itself a string of JSON, so it is parsed a second time. The checks then
  // search its text and do not depend on where the name and version sit in it.
  json body = json::parse(beats.back()["body"].get<std::string>());
  EXPECT_NE(body.dump().find("compat/heartbeat"), std::string::npos) << body.dump();
  EXPECT_NE(body.dump().find(std::to_string(s.UpdatedAt)), std::string::npos);
  // CleanUp has already run; letting go of the manager keeps TearDown from calling it again.
  m.reset();
}

// What an embedding program meets when the environment cannot be read: an error it can handle,
// with S3's code, the caller's AWS configuration left as it was (no proxy transport put in), and
// a process that goes on to open a manager that works.
TEST(ManagerOpenTest, AnUnreadableEnvironmentDocumentIsAnErrorAndTheProcessGoesOn) {
  manager::Config cfg;
  cfg.Environment = "no-such-environment";
  cfg.ProxyURL = "http://127.0.0.1:9";
  cfg.AWSConfig = NewAWSConfig(nullptr);
  // AWSConfig is a shared pointer, so a transport replaced inside Open would be visible here.
  // ProxyURL is set above to give Open a reason to replace it.
  const aws::http::TransportPtr transport = cfg.AWSConfig->http_client;
  auto opened = Manager::Open(cfg);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(
      opened.error().message().rfind(
          "object: qzt-brimhaven/brimhaven-configs/no-such-environment.json does not exist", 0),
      0u)
      << opened.error().message();
  // The service's own code stays on the error beside the longer message, so a caller can branch on
  // it without parsing text.
  EXPECT_EQ(opened.error().code(), "NoSuchKey");
  EXPECT_EQ(cfg.AWSConfig->http_client, transport);

  manager::Config local;
  local.Environment = "local";
  auto m = Manager::Open(local);
  ASSERT_OK(m);
  auto missing = (*m)->Get("compat/open/missing");
  ASSERT_OK(missing);
  EXPECT_EQ(*missing, nullptr);
  EXPECT_OK((*m)->CleanUp());
}

// An embedder's own credentials read the environment's document (the reader role is assumed with
// them, not with the process's default chain) and sign the manager's requests; a role built on
// them acts for the manager, and the acting user is the identity behind what Config carries.
TEST(ManagerOpenTest, TheCallersCredentialsReadTheDocumentAndSignTheRequests) {
  const std::string role = "arn:aws:iam::000000000000:role/open-test-reader";
  struct Case {
    const char* name;
    aws::auth::CredentialsProviderPtr credentials;
    std::string actionUser;  // a part of the ARN
  } cases[] = {
      {"static keys", StaticCredentials("AKIDLOCALOTHER", "local-other-secret"),
       ":user/other-user"},
      {"a role over static keys",
       AssumeRoleCredentials(StaticCredentials("AKIDLOCALOTHER", "local-other-secret"), role),
       ":assumed-role/open-test-reader/"},
  };
  // Iterates by reference because the address of c gives the index, used both for the
  // environment's name and to tell the first case from the second.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TheLocalStack()->Reset();
    manager::Config cfg;
    // An environment of its own each, so that its document is read here and not in the cache.
    cfg.Environment = "open-credentials-" + std::to_string(&c - cases);
    // Registers the environment with the stack; Open has to find its document under that name.
    TheLocalStack()->Admin("POST", "/_local/environments",
                           {{"name", cfg.Environment}, {"tables", {"main"}}});
    cfg.AWSConfig = NewAWSConfig(c.credentials);
    auto m = Manager::Open(cfg);
    ASSERT_OK(m);
    EXPECT_NE((*m)->Config().ActionUser.find(c.actionUser), std::string::npos)
        << (*m)->Config().ActionUser;
    // The name does not exist, but looking for it still sends one signed Query, which is all the
    // check below needs.
    ASSERT_OK((*m)->Get("compat/open/missing"));
    EXPECT_OK((*m)->CleanUp());

    // Who signed what: the document reader's role and the reads.
    std::vector<std::string> readerSigners;
    std::vector<std::string> querySigners;
    for (const auto& r : TheLocalStack()->Requests()) {
      // Matching on the role's name matters in the second case, where the caller's own role is
      // assumed as well and would otherwise be counted as the reader.
      if (r["service"] == "sts" && r["operation"] == "AssumeRole" &&
          r["params"]["RoleArn"].get<std::string>().find("brimhaven-config-read") !=
              std::string::npos) {
        readerSigners.push_back(r["accessKeyId"].get<std::string>());
      }
      if (r["service"] == "dynamodb" && r["operation"] == "Query") {
        // The recorded key id may be something other than a string, and get<std::string>() would
        // throw on that.
        querySigners.push_back(r["accessKeyId"].is_string() ? r["accessKeyId"].get<std::string>()
                                                            : std::string());
      }
    }
    ASSERT_EQ(readerSigners.size(), 1u);
    ASSERT_FALSE(querySigners.empty());
    if (&c == &cases[0]) {
      EXPECT_EQ(readerSigners.front(), "AKIDLOCALOTHER");
    } else {
      // The role's session credentials, which the stack issued.
      EXPECT_EQ(readerSigners.front().rfind("ASIA", 0), 0u) << readerSigners.front();
    }
    // Links the two halves: the identity that assumed the reader role is the one that signed the
    // manager's reads.
    EXPECT_EQ(querySigners.front(), readerSigners.front());
  }
}

// Death tests run first (their suites end in DeathTest) and fork before any other test has
// started a thread; each child talks to this program's stack.
TEST(ManagerConstructionDeathTest, AnUnreadableEnvironmentDocumentEndsTheProcess) {
  manager::Config cfg;
  cfg.Environment = "no-such-environment";
  // EXPECT_EXIT runs the statement in a child process, then checks its exit code and matches the
  // pattern against its stderr. New logs a line with a date and time and exits with 1, where Open
  // hands the same failure back to the caller.
  EXPECT_EXIT(Manager::New(cfg), ::testing::ExitedWithCode(1),
              "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} object: "
              "qzt-brimhaven/brimhaven-configs/no-such-environment.json does not exist");
}

// The tool exits while the heartbeat loop and the metrics flusher still run: the process must
// end cleanly whether the manager is destroyed before exit, during static destruction, or never.
TEST(ManagerExitDeathTest, ExitingWhileBackgroundWorkRunsIsClean) {
  enum class Ending { kDestroyed, kStaticDestruction, kNeverDestroyed, kAfterCleanUp };
  for (Ending ending : {Ending::kDestroyed, Ending::kStaticDestruction, Ending::kNeverDestroyed,
                        Ending::kAfterCleanUp}) {
    // Each ending gets a child process of its own, so calling exit does not end the test program.
    // The empty pattern matches any output, which leaves the exit code as the only check: a crash
    // or abort would not give 0.
    EXPECT_EXIT(
        {
          manager::Config cfg;
          cfg.Environment = "local";
          auto m = Manager::New(cfg);
          (void)m->Get("compat/exit/missing");  // starts the metrics flusher
          switch (ending) {
            case Ending::kDestroyed:
              // Drops the only reference held here, so the manager is let go before exit begins.
              m.reset();
              break;
            case Ending::kStaticDestruction: {
              static std::shared_ptr<Manager> kept;
              kept = m;
              break;
            }
            case Ending::kNeverDestroyed:  // still held on this stack when exit runs
              break;
            case Ending::kAfterCleanUp:
              (void)m->CleanUp();
              break;
          }
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << static_cast<int>(ending);
  }
}

}  // namespace
}  // namespace brimhaven::manager
