// Put, Post and Patch over a recording DynamoDB: which requests, in which order, with what.
#include <gtest/gtest.h>

#include <chrono>

#include "manager/errors.h"
#include "tests/manager/write/write_fixture.h"

namespace brimhaven::manager {
namespace {

using aws::dynamodb::AttributeMap;
using AV = aws::dynamodb::AttributeValue;
using Strings = std::vector<std::string>;

// DynamoDB's refusal of a write whose condition did not hold: another writer got there first.
const Error kConditionFailed = Error::AWSService("ConditionalCheckFailedException",
                                                 "The conditional request failed", 400, "REQC");

// Some tests expect this error back as it is, others behind an "Error writing to <table>: "
// prefix, which shows the step that failed.
const Error kThrottled = Error::AWSService("ProvisionedThroughputExceededException",
                                           "The level of configured provisioned throughput for "
                                           "the table was exceeded.",
                                           400, "REQ1");

// Whole seconds, the unit of the "updated_at" stamps it is compared with.
std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Only a metric without dimensions counts, so a measurement of the same name that carries
// dimensions does not satisfy the check.
bool HasMeasured(testing::RecordingStatter& statter, const std::string& name, bool failed) {
  for (const auto& m : statter.Snapshot()) {
    if (m.name == name && m.failed == failed && m.dimensions.empty()) return true;
  }
  return false;
}

using PutTest = WriteFixture;

TEST_F(PutTest, ClaimsTheAuditEntryThenWritesMainNamespaceAndCleansUp) {
  Secret s;
  s.Name = "team/svc/db";
  s.Plaintext = ToSecureBytes("hunter2");
  s.Class = 4;
  ASSERT_OK(m->Put(s));

  EXPECT_EQ(db->Log(), (Strings{"Query t_audit", "PutItem t_audit", "PutItem t_namespaces",
                                "PutItem t", "UpdateItem t"}));
  auto calls = db->Calls();
  const AttributeMap& main = calls[3].put().Item;
  const AttributeMap& audit = calls[1].put().Item;
  // The version is claimed: written only where no entry holds that name and second. The main
  // item is a whole item and replaces whatever is there.
  EXPECT_EQ(calls[1].put().ConditionExpression, "attribute_not_exists(#cond_name)");
  EXPECT_EQ(calls[1].put().ExpressionAttributeNames.at("#cond_name"), "name");
  EXPECT_TRUE(calls[3].put().ConditionExpression.empty());
  EXPECT_EQ(UpdatedAtOf(main), s.UpdatedAt);
  EXPECT_EQ(main.at("class"), AV::N("4"));
  EXPECT_EQ(Open(main), "hunter2");
  for (const auto& [k, v] : main) EXPECT_EQ(audit.at(k), v) << k;
  EXPECT_EQ(audit.at("previous_version"), AV::N("0"));
  EXPECT_EQ(audit.at("action_user"), AV::S(kConfigUser));
  EXPECT_EQ(audit.at("service_name"), AV::S("svc"));
  EXPECT_EQ(calls[2].put().Item, (AttributeMap{{"namespace", AV::S("team")}}));

  const auto& cleanUp = calls[4].update();
  EXPECT_EQ(cleanUp.Key, (AttributeMap{{"name", AV::S("team/svc/db")}}));
  EXPECT_EQ(cleanUp.UpdateExpression, "REMOVE encrypted_data_keys");
  // Never recreates an item that a delete removed meanwhile.
  EXPECT_EQ(cleanUp.ConditionExpression, "attribute_exists(#cond_name)");
  EXPECT_TRUE(cleanUp.ReturnConsumedCapacity.empty());

  // The record is sealed in place and takes the acting user.
  EXPECT_TRUE(s.Plaintext.empty());
  EXPECT_EQ(s.ActionUser, kConfigUser);
  EXPECT_FALSE(s.Ciphertext().empty());
  EXPECT_TRUE(HasMeasured(*statter, "secret.put", false));
}

TEST_F(PutTest, AuditFailureLeavesTheMainItemAlone) {
  const Error missing =
      Error::AWSService("ResourceNotFoundException", "Requested resource not found", 400, "REQ2");
  db->Fail("PutItem", "t_audit", missing);
  Secret s;
  s.Name = "team/db";
  s.Plaintext = ToSecureBytes("v");
  Error err = m->Put(s);
  EXPECT_EQ(err.message(),
            "Error writing to t_audit: table t_audit not found (brimhaven-admin create-tables "
            "creates the environment's tables): " +
                missing.message());
  EXPECT_EQ(err.code(), "ResourceNotFoundException");
  EXPECT_EQ(db->Log(), (Strings{"Query t_audit", "PutItem t_audit"}));
  EXPECT_TRUE(HasMeasured(*statter, "secret.put", true));
}

TEST_F(PutTest, AVersionAnotherWriterTookIsSealedAgainAtALaterSecond) {
  db->FailNext("PutItem", "t_audit", kConditionFailed);
  Secret s;
  s.Name = "team/db";
  s.Plaintext = ToSecureBytes("mine");
  ASSERT_OK(m->Put(s));

  // The refused claim is checked for being this writer's own (an answer lost and sent again),
  // then the value is sealed again, under a new data key, for a later second.
  EXPECT_EQ(db->Log(),
            (Strings{"Query t_audit", "PutItem t_audit", "Query t_audit", "PutItem t_audit",
                     "PutItem t_namespaces", "PutItem t", "UpdateItem t"}));
  auto calls = db->Calls();
  const AttributeMap& lost = calls[1].put().Item;
  const AttributeMap& claimed = calls[3].put().Item;
  EXPECT_EQ(calls[2].query().KeyConditionExpression, "#N = :name AND updated_at = :updated_at");
  EXPECT_GT(UpdatedAtOf(claimed), UpdatedAtOf(lost));
  EXPECT_NE(claimed.at("key"), lost.at("key"));
  EXPECT_EQ(Open(claimed), "mine");
  EXPECT_EQ(UpdatedAtOf(calls[5].put().Item), s.UpdatedAt);
  EXPECT_EQ(calls[5].put().Item.at("value"), claimed.at("value"));
  EXPECT_EQ(kms->generate_calls.size(), 2u);
}

TEST_F(PutTest, ACleanUpOfADeletedItemIsNoError) {
  db->FailNext("UpdateItem", "t", kConditionFailed);
  Secret s;
  s.Name = "team/db";
  s.Plaintext = ToSecureBytes("v");
  EXPECT_OK(m->Put(s));
}

TEST_F(PutTest, CleanUpErrorIsReturnedUnchanged) {
  db->Fail("UpdateItem", "t", kThrottled);
  Secret s;
  s.Name = "team/db";
  s.Plaintext = ToSecureBytes("v");
  EXPECT_EQ(m->Put(s), kThrottled);
  EXPECT_EQ(db->Log(), (Strings{"Query t_audit", "PutItem t_audit", "PutItem t_namespaces",
                                "PutItem t", "UpdateItem t"}));
  // The clean-up runs after the measured operation, which succeeded.
  EXPECT_TRUE(HasMeasured(*statter, "secret.put", false));
}

// Sealing comes before the first write, so a KMS failure leaves the tables as they were. The
// plaintext is wiped only on success, which lets the caller try again with the same record.
TEST_F(PutTest, SealingFailureWritesNothing) {
  kms->fail_next = Error::AWSService("DisabledException", "key is disabled", 400, "REQ3");
  Secret s;
  s.Name = "team/db";
  s.Plaintext = ToSecureBytes("keep me");
  Error err = m->Put(s);
  EXPECT_NE(err.message().find("DisabledException"), std::string::npos);
  // Checks the writes alone and not the whole log, so a read sent before sealing would not fail
  // the test.
  EXPECT_TRUE(db->Writes().empty());
  EXPECT_EQ(std::string(s.Plaintext.begin(), s.Plaintext.end()), "keep me");
}

TEST_F(PutTest, NewVersionNeverTakesAnExistingStamp) {
  // The newest stored version was stamped this very second: the new one waits for the next.
  const std::int64_t now = Now();
  // This answers the look-up in t_audit. With a newest stamp of 1700000000, the new version must
  // get 1700000001 or later.
  db->AnswerQuery({{{"name", AV::S("team/db")}, {"updated_at", AV::N(std::to_string(now))}}});
  Secret s;
  s.Name = "team/db";
  s.Plaintext = ToSecureBytes("v2");
  ASSERT_OK(m->Put(s));
  // Greater-than instead of an exact now + 1, since the clock may move on while the test runs.
  EXPECT_GT(s.UpdatedAt, now);

  auto calls = db->Calls();
  // Descending order with a limit of 1 yields just the newest version, and the consistent read
  // makes sure that a version written a moment ago is seen.
  const auto& guard = calls[0].query();
  EXPECT_EQ(guard.TableName, "t_audit");
  EXPECT_EQ(guard.ScanIndexForward, false);
  EXPECT_EQ(guard.Limit, 1);
  EXPECT_EQ(guard.ConsistentRead, true);
}

using PostTest = WriteFixture;

TEST_F(PostTest, CreatesAfterItsRead) {
  Secret s;
  s.Name = "solo";
  s.Plaintext = ToSecureBytes("v");
  ASSERT_OK(m->Post(s));
  EXPECT_EQ(db->Log(), (Strings{"Query t", "Query t_audit", "PutItem t_audit",
                                "PutItem t_namespaces", "PutItem t"}));
  // Of creates running at once, only one finds no main item.
  EXPECT_EQ(db->Calls()[4].put().ConditionExpression, "attribute_not_exists(#cond_name)");
  const auto& read = db->Calls()[0].query();
  EXPECT_EQ(read.ConsistentRead, true);
  EXPECT_EQ(read.KeyConditionExpression, "#N = :name");
  // The namespace before the main item: a secret that can be read is always listed.
  EXPECT_EQ(db->Calls()[3].put().Item, (AttributeMap{{"namespace", AV::S("solo")}}));
  EXPECT_TRUE(HasMeasured(*statter, "secret.post", false));
}

TEST_F(PostTest, TheLoserOfSimultaneousCreatesGivesItsVersionBack) {
  db->FailNext("PutItem", "t", kConditionFailed);
  Secret s;
  s.Name = "team/db";
  s.Plaintext = ToSecureBytes("second");
  EXPECT_EQ(m->Post(s).message(),
            "Secret team/db already found. Please use 'PATCH' to update a secret");
  // The main item found is not its own (an unscripted query finds nothing): the claimed audit
  // entry goes again, only while it holds this writer's value and no revert is making it current.
  EXPECT_EQ(db->Log(),
            (Strings{"Query t", "Query t_audit", "PutItem t_audit", "PutItem t_namespaces",
                     "PutItem t", "Query t", "DeleteItem t_audit"}));
  auto calls = db->Calls();
  const auto& undo = calls[6].del();
  EXPECT_EQ(undo.Key, (AttributeMap{{"name", AV::S("team/db")},
                                    {"updated_at", AV::N(std::to_string(s.UpdatedAt))}}));
  EXPECT_EQ(undo.ConditionExpression,
            "(#cond_value = :cond_value) AND (attribute_not_exists(#cond_pv) OR #cond_pv = "
            ":cond_pv)");
  EXPECT_EQ(undo.ExpressionAttributeValues.at(":cond_pv"), AV::N("0"));
  EXPECT_EQ(undo.ExpressionAttributeValues.at(":cond_value"), calls[2].put().Item.at("value"));
}

TEST_F(PostTest, ATakenSecondOfANewNameEndsItOnceTheOtherCreateLanded) {
  db->AnswerQuery({});                                     // the existence read
  db->AnswerQuery({});                                     // the newest stored stamp
  db->AnswerQuery({});                                     // the taken entry is not its own
  db->AnswerQuery({StoredItem("team/db", "the winner")});  // the other create's main item
  db->FailNext("PutItem", "t_audit", kConditionFailed);
  Secret s;
  s.Name = "team/db";
  s.Plaintext = ToSecureBytes("too late");
  EXPECT_EQ(m->Post(s).message(),
            "Secret team/db already found. Please use 'PATCH' to update a secret");
  EXPECT_EQ(db->Log(),
            (Strings{"Query t", "Query t_audit", "PutItem t_audit", "Query t_audit", "Query t"}));
  EXPECT_EQ(kms->generate_calls.size(), 2u);  // the winner's item above, and one seal
}

TEST_F(PostTest, RefusesAnExistingOrTombstonedName) {
  db->AnswerQuery({StoredItem("team/db", "old")});
  // Counted after StoredItem, which itself seals through the same KMS. An unchanged count after
  // Post shows that the name is refused before any data key is requested.
  const std::size_t sealsBefore = kms->generate_calls.size();
  Secret s;
  s.Name = "team/db";
  s.Plaintext = ToSecureBytes("new");
  EXPECT_EQ(m->Post(s).message(),
            "Secret team/db already found. Please use 'PATCH' to update a secret");
  EXPECT_EQ(kms->generate_calls.size(), sealsBefore);

  AttributeMap tombstoned = StoredItem("team/db", "old");
  tombstoned["tombstone"] = AV::Bool(true);
  db->AnswerQuery({tombstoned});
  // The tombstone is told apart from a live secret: the caller gets ErrSecretTombstoned, not the
  // advice to use PATCH.
  EXPECT_EQ(m->Post(s), ErrSecretTombstoned);
  // No Clear lies between the two attempts, so this covers both refusals.
  EXPECT_TRUE(db->Writes().empty());
}

// A name with a control character would fake entries or drive terminals in every listing: Put,
// Post and (through Post) Copy refuse it before any request; printable UTF-8 goes through.
TEST_F(PostTest, NamesWithControlCharactersAreRefusedBeforeAnyRequest) {
  const struct {
    std::string name;
    const char* refusal;  // null: accepted
  } cases[] = {
      {"odd/a\nfake/b", "U+000A at byte 5"},
      {std::string("nul/\0x", 6), "U+0000 at byte 4"},
      {"esc/\x1b]0;title\x07", "U+001B at byte 4"},
      {"tab/\tx", "U+0009 at byte 4"},
      {"del/\x7f", "U+007F at byte 4"},
      {"c1/\xc2\x9b"
       "31m",
       "U+009B at byte 3"},
      {"c1/\xc2\x80", "U+0080 at byte 3"},
      {"latin/\xc2\xa0nbsp", nullptr},
      {"utf8/caf\xc3\xa9 \xe2\x9c\x93", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.name));
    db->Clear();
    for (bool post : {true, false}) {
      Secret s;
      s.Name = c.name;
      s.Plaintext = ToSecureBytes("v");
      Error err = post ? m->Post(s) : m->Put(s);
      if (c.refusal == nullptr) {
        EXPECT_OK(err);
        continue;
      }
      EXPECT_TRUE(InputValidationError::Is(err)) << err.message();
      EXPECT_EQ(
          err.message(),
          std::string("secret name may not hold control characters (C0, DEL, C1): ") + c.refusal);
    }
    if (c.refusal != nullptr) {
      EXPECT_TRUE(db->Calls().empty());
    }
  }
}

// A name beginning with "/" has an empty namespace, which DynamoDB refuses as an index key, and
// the empty name is no key at all: writes refuse them before any request, reads find nothing
// without one.
TEST_F(PostTest, NamesTheTablesCannotStoreAreRefusedAndFoundNowhere) {
  const struct {
    std::string name;
    const char* refusal;
  } cases[] = {
      {"", "invalid input, Secret name cannot be empty"},
      {"/lead/slash",
       "secret name may not begin with \"/\": its namespace, the part before the first \"/\", "
       "would be empty"},
      {"/", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db->Clear();
    for (bool post : {true, false}) {
      Secret s;
      s.Name = c.name;
      s.Plaintext = ToSecureBytes("v");
      Error err = post ? m->Post(s) : m->Put(s);
      EXPECT_TRUE(InputValidationError::Is(err)) << err.message();
      if (c.refusal != nullptr) {
        EXPECT_EQ(err.message(), c.refusal);
      }
    }
    auto current = m->Get(c.name);
    ASSERT_OK(current);
    EXPECT_EQ(*current, nullptr);
    auto version = m->GetVersion(c.name, 1700000000);
    ASSERT_OK(version);
    EXPECT_EQ(*version, nullptr);
    auto versions = m->GetVersionsEncrypted(c.name, 10, 0);
    ASSERT_OK(versions);
    EXPECT_TRUE(versions->Secrets.empty());
    EXPECT_TRUE(db->Calls().empty());
  }
}

TEST_F(PostTest, NewVersionNeverTakesADeletedVersionsStamp) {
  // A deleted name has no main item, but its tombstoned version keeps its audit entry; one
  // stamped this very second makes the new version wait for the next.
  const std::int64_t now = Now();
  AttributeMap deleted = StoredItem("team/db", "old");
  deleted["updated_at"] = AV::N(std::to_string(now));
  deleted["tombstone"] = AV::Bool(true);
  db->AnswerQuery({});
  db->AnswerQuery({deleted});
  Secret s;
  s.Name = "team/db";
  s.Plaintext = ToSecureBytes("new");
  ASSERT_OK(m->Post(s));
  EXPECT_GT(s.UpdatedAt, now);
  EXPECT_EQ(db->Log(), (Strings{"Query t", "Query t_audit", "PutItem t_audit",
                                "PutItem t_namespaces", "PutItem t"}));
  const auto& guard = db->Calls()[1].query();
  EXPECT_EQ(guard.ScanIndexForward, false);
  EXPECT_EQ(guard.Limit, 1);
  EXPECT_EQ(guard.ConsistentRead, true);
  EXPECT_EQ(UpdatedAtOf(db->Calls()[2].put().Item), s.UpdatedAt);

  // A failing look-up skips the wait; the writes go ahead and speak for the table.
  db->Clear();
  db->AnswerQuery({});
  db->AnswerQueryError(kThrottled);
  Secret again;
  again.Name = "team/other";
  again.Plaintext = ToSecureBytes("v");
  ASSERT_OK(m->Post(again));
  EXPECT_EQ(db->Writes().size(), 3u);
}

using PatchTest = WriteFixture;

// A patch that names the secret and sets nothing still validates its input and reads the item,
// then succeeds without a write.
TEST_F(PatchTest, NothingToWriteSendsNoRequestAfterTheRead) {
  db->AnswerQuery({StoredItem("team/db", "v")});
  PatchInput input;
  input.Name = "team/db";
  ASSERT_OK(m->Patch(input));
  EXPECT_EQ(db->Log(), (Strings{"Query t"}));
  EXPECT_TRUE(input.validated());
}

TEST_F(PatchTest, ClassOnlyUpdatesMainAndTheCurrentAuditEntry) {
  AttributeMap current = StoredItem("team/db", "v");
  const std::int64_t version = UpdatedAtOf(current);
  db->AnswerQuery({current});
  PatchInput input;
  input.Name = "team/db";
  input.Class = 2;
  ASSERT_OK(m->Patch(input));

  EXPECT_EQ(db->Log(), (Strings{"Query t", "UpdateItem t", "UpdateItem t_audit"}));
  auto calls = db->Calls();
  EXPECT_EQ(calls[1].update().UpdateExpression, "SET #class = :class");
  // Only the version read is changed: a newer one would get the class while the entry of the
  // old one is the one updated.
  EXPECT_EQ(calls[1].update().ConditionExpression,
            "attribute_exists(#cond_name) AND #cond_updated_at = :cond_updated_at");
  EXPECT_EQ(calls[1].update().ExpressionAttributeValues.at(":cond_updated_at"),
            AV::N(std::to_string(version)));
  const auto& audit = calls[2].update();
  EXPECT_EQ(audit.Key, (AttributeMap{{"name", AV::S("team/db")},
                                     {"updated_at", AV::N(std::to_string(version))}}));
  EXPECT_EQ(audit.ExpressionAttributeValues, (AttributeMap{{":class", AV::N("2")},
                                                           {":ActionUser", AV::S(kConfigUser)},
                                                           {":action_user", AV::S(kConfigUser)},
                                                           {":service_name", AV::S("svc")}}));
  EXPECT_FALSE(input.UpdatedAt);
  EXPECT_TRUE(HasMeasured(*statter, "secret.patch", false));
}

TEST_F(PatchTest, NewValueCreatesTheAuditEntryOfTheNewVersion) {
  AttributeMap current = StoredItem("team/db", "old");
  current["updated_at"] = AV::N("1600000000");
  db->AnswerQuery({current});
  PatchInput input;
  input.Name = "team/db";
  input.Plaintext = ToSecureBytes("brand new");
  ASSERT_OK(m->Patch(input));

  EXPECT_EQ(db->Log(), (Strings{"Query t", "Query t_audit", "UpdateItem t_audit", "UpdateItem t",
                                "UpdateItem t"}));
  ASSERT_TRUE(input.UpdatedAt && input.Key && input.Value && input.KeyARN);
  EXPECT_GT(*input.UpdatedAt, 1600000000);
  // The caller's bytes are wiped in place; the field keeps its length.
  ASSERT_TRUE(input.Plaintext);
  EXPECT_EQ(*input.Plaintext, SecureBytes(9, 0));

  auto calls = db->Calls();
  const auto& main = calls[3].update();
  const std::string stamp = std::to_string(*input.UpdatedAt);
  EXPECT_EQ(main.ExpressionAttributeValues,
            (AttributeMap{{":updated_at", AV::N(stamp)},
                          {":key", AV::S(*input.Key)},
                          {":value", AV::S(*input.Value)},
                          {":key_arn", AV::S(testing::FakeKMS::kKeyARN)}}));
  EXPECT_EQ(main.ConditionExpression, "attribute_exists(#cond_name)");
  const auto& audit = calls[2].update();
  EXPECT_EQ(audit.Key, (AttributeMap{{"name", AV::S("team/db")}, {"updated_at", AV::N(stamp)}}));
  EXPECT_EQ(audit.ExpressionAttributeValues.count(":updated_at"), 0u);
  EXPECT_EQ(audit.ConditionExpression, "attribute_not_exists(#cond_name)");
  EXPECT_EQ(calls[4].update().UpdateExpression, "REMOVE encrypted_data_keys");

  // What the audit entry now holds reads back as the new value.
  AttributeMap entry = audit.Key;
  for (const auto& [placeholder, value] : audit.ExpressionAttributeValues) {
    if (placeholder.rfind(":cond_", 0) != 0) entry[placeholder.substr(1)] = value;
  }
  EXPECT_EQ(Open(entry), "brand new");
  // The stored form never carries the plaintext.
  for (const auto& call : calls) {
    if (call.operation != "UpdateItem") continue;
    for (const auto& [placeholder, value] : call.update().ExpressionAttributeValues) {
      if (const std::string* s = value.GetS()) {
        EXPECT_EQ(s->find("brand new"), std::string::npos);
      }
    }
  }
  // Validated once: the filled attributes do not fail a second check.
  EXPECT_OK(input.Validate());
}

// The audit entry of a version that a patch creates holds the secret's class after the patch, so
// that a revert to it (which reads the class from that entry) restores the class.
TEST_F(PatchTest, NewVersionEntryHoldsTheSecretsWholeClass) {
  static const struct {
    const char* label;
    std::optional<SecretClass> stored_class;  // nullopt: the main item has no "class"
    std::optional<SecretClass> patch_class;
    const char* entry_class;
  } cases[] = {
      {"class 4 kept", 4, std::nullopt, "4"},
      {"class 1 kept", 1, std::nullopt, "1"},
      {"patched class wins", 4, 2, "2"},
      {"no stored class reads as 3", std::nullopt, std::nullopt, "3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    db->Clear();
    AttributeMap current = StoredItem("team/db", "old", c.stored_class.value_or(3));
    current["updated_at"] = AV::N("1600000000");
    if (!c.stored_class) current.erase("class");
    db->AnswerQuery({current});
    PatchInput input;
    input.Name = "team/db";
    input.Plaintext = ToSecureBytes("new");
    input.Class = c.patch_class;
    ASSERT_OK(m->Patch(input));

    auto calls = db->Calls();
    ASSERT_EQ(calls.size(), 5u);
    // The main item gets a class only when the patch sets one.
    EXPECT_EQ(calls[3].update().ExpressionAttributeValues.count(":class"), c.patch_class ? 1u : 0u);
    const auto& audit = calls[2].update();
    EXPECT_EQ(audit.ExpressionAttributeValues.at(":class"), AV::N(c.entry_class));
    AttributeMap entry = audit.Key;
    for (const auto& [placeholder, value] : audit.ExpressionAttributeValues) {
      entry[placeholder.substr(1)] = value;
    }
    auto version = unmarshalSecret(entry);
    ASSERT_OK(version);
    EXPECT_EQ(version->Class, std::stoi(c.entry_class));
  }
}

TEST_F(PatchTest, AutogenerateSealsAGeneratedValue) {
  db->AnswerQuery({StoredItem("team/db", "old")});
  PatchInput input;
  input.Name = "team/db";
  input.Autogenerate = FillPlaintextRequest{12};
  ASSERT_OK(m->Patch(input));
  AttributeMap entry = {{"name", AV::S("team/db")},
                        {"updated_at", AV::N(std::to_string(*input.UpdatedAt))},
                        {"key", AV::S(*input.Key)},
                        {"value", AV::S(*input.Value)},
                        {"key_arn", AV::S(*input.KeyARN)}};
  EXPECT_EQ(Open(entry).size(), 16u);
  EXPECT_EQ(db->Calls()[3].update().ExpressionAttributeValues.at(":autogenerate"),
            AV::M({{"length", AV::N("12")}}));
}

TEST_F(PatchTest, FailuresAndTheirState) {
  {
    SCOPED_TRACE("missing secret");
    db->AnswerQuery({});
    PatchInput input;
    input.Name = "team/none";
    input.Plaintext = ToSecureBytes("v");
    EXPECT_EQ(m->Patch(input), ErrSecretDoesNotExist);
    EXPECT_EQ(db->Log(), (Strings{"Query t"}));
    // The plaintext is still intact, since the missing secret is noticed before anything is sealed
    // or wiped.
    EXPECT_EQ(*input.Plaintext, ToSecureBytes("v"));
  }
  {
    SCOPED_TRACE("invalid input: no request");
    db->Clear();
    PatchInput input;
    input.Name = "team/db";
    // Empty but present: an empty plaintext counts as sent, so together with Autogenerate it is
    // refused before the read.
    input.Plaintext = SecureBytes();
    input.Autogenerate = FillPlaintextRequest{10};
    EXPECT_EQ(m->Patch(input), ErrAutogenerateAndPlaintextBothSent);
    EXPECT_TRUE(db->Calls().empty());
  }
  {
    SCOPED_TRACE("main update fails: audit untouched");
    db->Clear();
    db->AnswerQuery({StoredItem("team/db", "v")});
    db->Fail("UpdateItem", "t", kThrottled);
    PatchInput input;
    input.Name = "team/db";
    // A change without a new value, so the main update comes right after the read.
    input.CrossEnv = true;
    Error err = m->Patch(input);
    EXPECT_EQ(err.message(), "Error writing to t: " + kThrottled.message());
    // Callers can still tell throttling from other failures.
    EXPECT_EQ(err.code(), kThrottled.code());
    EXPECT_EQ(err.http_status(), kThrottled.http_status());
    // The prefix changes only the message; the first error stays reachable as the cause.
    EXPECT_EQ(err.cause(), kThrottled);
    EXPECT_EQ(db->Log(), (Strings{"Query t", "UpdateItem t"}));
    EXPECT_TRUE(HasMeasured(*statter, "secret.patch", true));
  }
  {
    SCOPED_TRACE("read failure unchanged");
    db->Clear();
    db->AnswerQueryError(kThrottled);
    PatchInput input;
    input.Name = "team/db";
    input.Class = 1;
    // The prefix belongs to failed writes, so a failed read comes back without it.
    EXPECT_EQ(m->Patch(input), kThrottled);
  }
}

TEST_F(PatchTest, AuditFailureAfterANewValueLeavesTheMainItemAlone) {
  db->AnswerQuery({StoredItem("team/db", "v")});
  db->Fail("UpdateItem", "t_audit", kThrottled);
  PatchInput input;
  input.Name = "team/db";
  input.Plaintext = ToSecureBytes("v2");
  EXPECT_EQ(m->Patch(input).message(), "Error writing to t_audit: " + kThrottled.message());
  EXPECT_EQ(db->Log(), (Strings{"Query t", "Query t_audit", "UpdateItem t_audit"}));
}

TEST_F(PatchTest, RacesWithOtherWriters) {
  {
    SCOPED_TRACE("deleted after the read: the claimed version goes again");
    db->AnswerQuery({StoredItem("team/db", "v")});
    db->FailNext("UpdateItem", "t", kConditionFailed);
    PatchInput input;
    input.Name = "team/db";
    input.Plaintext = ToSecureBytes("v2");
    EXPECT_EQ(m->Patch(input), ErrSecretDoesNotExist);
    EXPECT_EQ(db->Log(), (Strings{"Query t", "Query t_audit", "UpdateItem t_audit", "UpdateItem t",
                                  "DeleteItem t_audit"}));
    EXPECT_EQ(db->Calls()[4].del().ExpressionAttributeValues.at(":cond_value"),
              AV::S(*input.Value));
  }
  {
    SCOPED_TRACE("a new version landed after the read: read again, patch that one");
    db->Clear();
    AttributeMap first = StoredItem("team/db", "v");
    first["updated_at"] = AV::N("1600000000");
    AttributeMap second = StoredItem("team/db", "w");
    second["updated_at"] = AV::N("1600000001");
    db->AnswerQuery({first});
    db->AnswerQuery({second});
    db->FailNext("UpdateItem", "t", kConditionFailed);
    PatchInput input;
    input.Name = "team/db";
    input.Class = 1;
    ASSERT_OK(m->Patch(input));
    EXPECT_EQ(db->Log(), (Strings{"Query t", "UpdateItem t", "Query t", "UpdateItem t",
                                  "UpdateItem t_audit"}));
    auto calls = db->Calls();
    EXPECT_EQ(calls[3].update().ExpressionAttributeValues.at(":cond_updated_at"),
              AV::N("1600000001"));
    EXPECT_EQ(calls[4].update().Key.at("updated_at"), AV::N("1600000001"));
  }
}

}  // namespace
}  // namespace brimhaven::manager
