// Revert, copy and delete over a recording DynamoDB.
#include <gtest/gtest.h>

#include <chrono>

#include "manager/errors.h"
#include "tests/manager/write/write_fixture.h"

namespace brimhaven::manager {
namespace {

using aws::dynamodb::AttributeMap;
using AV = aws::dynamodb::AttributeValue;
using Strings = std::vector<std::string>;

const Error kThrottled = Error::AWSService("ThrottlingException", "Rate exceeded", 400, "REQ9");
const Error kConditionFailed = Error::AWSService("ConditionalCheckFailedException",
                                                 "The conditional request failed", 400, "REQC");

using RevertTest = WriteFixture;

TEST_F(RevertTest, RestoresTheVersionAndLinksIt) {
  AttributeMap v1 = StoredItem("team/db", "one", 4);
  AttributeMap current = StoredItem("team/db", "two");
  db->AnswerQuery({current});
  db->AnswerQuery({v1});

  ASSERT_OK(m->Revert("team/db", UpdatedAtOf(v1)));
  // Linked first: a version given back by a create that lost its race is never made current.
  EXPECT_EQ(db->Log(), (Strings{"Query t", "Query t_audit", "UpdateItem t_audit",
                                "PutItem t_namespaces", "PutItem t"}));
  auto calls = db->Calls();
  const auto& versionRead = calls[1].query();
  EXPECT_EQ(versionRead.KeyConditionExpression, "#N = :name AND updated_at = :updated_at");
  // The version's own sealed value and data key become the main item.
  const AttributeMap& main = calls[4].put().Item;
  // Only over the version read as current: a revert never replaces a version it did not see.
  EXPECT_EQ(calls[4].put().ConditionExpression,
            "attribute_exists(#cond_name) AND #cond_updated_at = :cond_updated_at");
  EXPECT_EQ(calls[4].put().ExpressionAttributeValues.at(":cond_updated_at"),
            current.at("updated_at"));
  EXPECT_EQ(main.at("value"), v1.at("value"));
  EXPECT_EQ(main.at("key"), v1.at("key"));
  EXPECT_EQ(main.at("updated_at"), v1.at("updated_at"));
  EXPECT_EQ(main.at("class"), AV::N("4"));
  EXPECT_EQ(Open(main), "one");
  const auto& link = calls[2].update();
  EXPECT_EQ(link.UpdateExpression, "SET #pv = :pv");
  // Never a stub entry: the link lands only on an entry that exists.
  EXPECT_EQ(link.ConditionExpression, "attribute_exists(#cond_name)");
  EXPECT_EQ(link.ReturnValues, "UPDATED_OLD");
  EXPECT_EQ(link.Key,
            (AttributeMap{{"name", AV::S("team/db")}, {"updated_at", v1.at("updated_at")}}));
  EXPECT_EQ(link.ExpressionAttributeValues, (AttributeMap{{":pv", current.at("updated_at")}}));
  EXPECT_EQ(kms->generate_calls.size(), 2u);  // the two items sealed above; none by the revert
}

TEST_F(RevertTest, AChangeAfterTheReadIsReadAgainAndLinked) {
  AttributeMap v1 = StoredItem("team/db", "one");
  v1["updated_at"] = AV::N("1600000001");
  // Read and decrypted by the revert: as sealed, with its own stamp.
  AttributeMap read = StoredItem("team/db", "two");
  AttributeMap landed = StoredItem("team/db", "three");
  landed["updated_at"] = AV::N("1600000003");
  db->AnswerQuery({read});
  db->AnswerQuery({v1});
  db->AnswerQuery({landed});
  db->FailNext("PutItem", "t", kConditionFailed);

  ASSERT_OK(m->Revert("team/db", 1600000001));
  EXPECT_EQ(db->Log(), (Strings{"Query t", "Query t_audit", "UpdateItem t_audit",
                                "PutItem t_namespaces", "PutItem t", "Query t",
                                "PutItem t_namespaces", "PutItem t", "UpdateItem t_audit"}));
  auto calls = db->Calls();
  EXPECT_EQ(calls[7].put().ExpressionAttributeValues.at(":cond_updated_at"), AV::N("1600000003"));
  EXPECT_EQ(calls[8].update().ExpressionAttributeValues.at(":pv"), AV::N("1600000003"));

  // Deleted meanwhile: the revert does not bring it back.
  db->Clear();
  db->AnswerQuery({read});
  db->AnswerQuery({v1});
  db->AnswerQuery({});
  db->FailNext("PutItem", "t", kConditionFailed);
  EXPECT_EQ(m->Revert("team/db", 1600000001), ErrSecretDoesNotExist);
  // The link, the namespace, the refused main write, and the link taken back (to 0, the value
  // the entry held).
  EXPECT_EQ(db->WriteLog(), (Strings{"UpdateItem t_audit", "PutItem t_namespaces", "PutItem t",
                                     "UpdateItem t_audit"}));
  EXPECT_EQ(db->Calls().back().update().ExpressionAttributeValues.at(":pv"), AV::N("0"));
}

TEST_F(RevertTest, Failures) {
  {
    SCOPED_TRACE("invalid version");
    Error zero = m->Revert("team/db", 0);
    EXPECT_EQ(zero.message(), "invalid input, secret version cannot be <= 0");
    EXPECT_TRUE(InputValidationError::Is(zero));
    EXPECT_EQ(m->Revert("", 5).message(), "invalid input, Secret name cannot be empty");
    EXPECT_TRUE(db->Calls().empty());
  }
  {
    SCOPED_TRACE("no current secret: the audit table is not read");
    db->AnswerQuery({});
    EXPECT_EQ(m->Revert("team/db", 5), ErrSecretDoesNotExist);
    EXPECT_EQ(db->Log(), (Strings{"Query t"}));
  }
  {
    SCOPED_TRACE("no such version");
    db->Clear();
    db->AnswerQuery({StoredItem("team/db", "cur")});
    db->AnswerQuery({});
    EXPECT_EQ(m->Revert("team/db", 5), ErrorSecretVersionDoesNotExist);
    EXPECT_TRUE(db->Writes().empty());
  }
  {
    SCOPED_TRACE("tombstoned version");
    db->Clear();
    AttributeMap gone = StoredItem("team/db", "old");
    gone["tombstone"] = AV::Bool(true);
    db->AnswerQuery({StoredItem("team/db", "cur")});
    db->AnswerQuery({gone});
    EXPECT_EQ(m->Revert("team/db", UpdatedAtOf(gone)), ErrSecretTombstoned);
    EXPECT_TRUE(db->Writes().empty());
  }
  {
    SCOPED_TRACE("link fails: service error unchanged, nothing else written");
    db->Clear();
    AttributeMap old = StoredItem("team/db", "old");
    db->AnswerQuery({StoredItem("team/db", "cur")});
    db->AnswerQuery({old});
    db->FailNext("UpdateItem", "t_audit", kThrottled);
    EXPECT_EQ(m->Revert("team/db", UpdatedAtOf(old)), kThrottled);
    EXPECT_EQ(db->Writes().size(), 1u);
  }
  {
    SCOPED_TRACE("the version was given back before the link: nothing is written");
    db->Clear();
    AttributeMap old = StoredItem("team/db", "old");
    db->AnswerQuery({StoredItem("team/db", "cur")});
    db->AnswerQuery({old});
    db->FailNext("UpdateItem", "t_audit", kConditionFailed);
    EXPECT_EQ(m->Revert("team/db", UpdatedAtOf(old)), ErrorSecretVersionDoesNotExist);
    EXPECT_EQ(db->Writes().size(), 1u);
  }
  {
    SCOPED_TRACE("main write fails");
    db->Clear();
    AttributeMap old = StoredItem("team/db", "old");
    db->AnswerQuery({StoredItem("team/db", "cur")});
    db->AnswerQuery({old});
    db->Fail("PutItem", "t", kThrottled);
    EXPECT_EQ(m->Revert("team/db", UpdatedAtOf(old)).message(),
              "Error writing to t: " + kThrottled.message());
    EXPECT_EQ(db->WriteLog(), (Strings{"UpdateItem t_audit", "PutItem t_namespaces", "PutItem t",
                                       "UpdateItem t_audit"}));
  }
  auto names = statter->Names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "secret.revert"), 8);
}

using CopyTest = WriteFixture;

TEST_F(CopyTest, SealsAnewUnderTheDestinationAndLeavesTheCachedSourceAlone) {
  ManagerTestPeer::EnableCache(*m);
  AttributeMap source = StoredItem("team/src", "copied value", 4, /*crossEnv=*/true);
  db->AnswerQuery({source});
  auto cached = m->Get("team/src");
  ASSERT_OK(cached);
  db->Clear();

  ASSERT_OK(m->Copy("team/src", "other/dst"));
  // The source came from the cache; only the destination's check and writes go out.
  EXPECT_EQ(db->Log(), (Strings{"Query t", "Query t_audit", "PutItem t_audit",
                                "PutItem t_namespaces", "PutItem t"}));
  auto calls = db->Calls();
  EXPECT_EQ(calls[0].query().ExpressionAttributeValues.at(":name"), AV::S("other/dst"));
  EXPECT_EQ(calls[1].query().ExpressionAttributeValues.at(":name"), AV::S("other/dst"));
  const AttributeMap& dst = calls[4].put().Item;
  EXPECT_EQ(dst.at("name"), AV::S("other/dst"));
  EXPECT_EQ(dst.at("cross_env"), AV::Bool(false));
  EXPECT_EQ(dst.at("class"), AV::N("4"));
  EXPECT_NE(dst.at("key"), source.at("key"));
  EXPECT_NE(dst.at("value"), source.at("value"));
  EXPECT_EQ(Open(dst), "copied value");
  EXPECT_EQ(calls[2].put().Item.at("action_user"), AV::S(kConfigUser));
  EXPECT_EQ(calls[3].put().Item, (AttributeMap{{"namespace", AV::S("other")}}));

  auto again = m->Get("team/src");
  ASSERT_OK(again);
  EXPECT_EQ(again->get(), cached->get());
  EXPECT_EQ((*again)->Name, "team/src");
  EXPECT_TRUE((*again)->CrossEnv);
  EXPECT_EQ((*again)->Plaintext, ToSecureBytes("copied value"));
  auto names = statter->Names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "secret.post"), 1);
}

TEST_F(CopyTest, Failures) {
  EXPECT_EQ(m->CopySecret(CopySecretInput{"", "", ""}).error().message(),
            "invalid input, source is required field");
  EXPECT_EQ(m->Copy("a", "").message(), "invalid input, destination is required field");
  EXPECT_TRUE(InputValidationError::Is(m->Copy("a", "")));
  EXPECT_TRUE(db->Calls().empty());

  db->AnswerQuery({});
  Error missing = m->Copy("team/none", "b");
  EXPECT_EQ(missing.message(), "source secret 'team/none' not found");
  EXPECT_FALSE(InputValidationError::Is(missing));

  db->AnswerQuery({StoredItem("team/src", "v")});
  db->AnswerQuery({StoredItem("team/dst", "w")});
  EXPECT_EQ(m->Copy("team/src", "team/dst").message(),
            "Secret team/dst already found. Please use 'PATCH' to update a secret");
  EXPECT_TRUE(db->Writes().empty());

  // An acting user given with the input is recorded instead of the configured one.
  db->AnswerQuery({StoredItem("team/src", "v")});
  ASSERT_OK(m->CopySecret(CopySecretInput{"team/src", "team/new", "arn:copier"}));
  EXPECT_EQ(db->Writes()[0].put().Item.at("action_user"), AV::S("arn:copier"));
}

TEST_F(CopyTest, OntoADeletedNameNeverTakesTheDeletedVersionsStamp) {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  AttributeMap deleted = StoredItem("team/dst", "old");
  deleted["updated_at"] = AV::N(std::to_string(now));
  deleted["tombstone"] = AV::Bool(true);
  db->AnswerQuery({StoredItem("team/src", "v")});
  db->AnswerQuery({});
  db->AnswerQuery({deleted});
  ASSERT_OK(m->Copy("team/src", "team/dst"));
  EXPECT_EQ(db->Log(), (Strings{"Query t", "Query t", "Query t_audit", "PutItem t_audit",
                                "PutItem t_namespaces", "PutItem t"}));
  EXPECT_GT(UpdatedAtOf(db->Calls()[5].put().Item), now);
}

using DeleteTest = WriteFixture;

TEST_F(DeleteTest, TombstonesTheCurrentVersionThenDeletes) {
  ManagerTestPeer::EnableCache(*m);
  AttributeMap item = StoredItem("team/db", "v");
  db->AnswerQuery({item});
  ASSERT_OK(m->Get("team/db"));
  ASSERT_NE(ManagerTestPeer::Cache(*m)->Get("team/db"), nullptr);
  db->Clear();

  db->AnswerQuery({item});
  ASSERT_OK(m->Delete("team/db"));
  EXPECT_EQ(db->Log(), (Strings{"Query t", "UpdateItem t_audit", "DeleteItem t"}));
  auto calls = db->Calls();
  EXPECT_EQ(calls[0].query().ConsistentRead, true);
  const auto& tomb = calls[1].update();
  EXPECT_EQ(tomb.ReturnValues, "UPDATED_OLD");
  EXPECT_EQ(tomb.Key,
            (AttributeMap{{"name", AV::S("team/db")}, {"updated_at", item.at("updated_at")}}));
  EXPECT_EQ(tomb.UpdateExpression,
            "SET #tombstone = :tombstone, #service_name = :service_name, "
            "#action_user = :action_user");
  EXPECT_EQ(tomb.ExpressionAttributeValues.at(":action_user"), AV::S(kConfigUser));
  // Never a stub entry: an entry gone since it was read is not tombstoned.
  EXPECT_EQ(tomb.ConditionExpression, "attribute_exists(#cond_name)");
  EXPECT_EQ(calls[2].del().Key, (AttributeMap{{"name", AV::S("team/db")}}));
  // Only the version it tombstoned.
  EXPECT_EQ(calls[2].del().ConditionExpression,
            "attribute_exists(#cond_name) AND #cond_updated_at = :cond_updated_at");
  EXPECT_EQ(calls[2].del().ExpressionAttributeValues.at(":cond_updated_at"), item.at("updated_at"));
  EXPECT_EQ(ManagerTestPeer::Cache(*m)->Get("team/db"), nullptr);

  // A current version without an audit entry: nothing to tombstone, the item goes all the same.
  db->Clear();
  db->AnswerQuery({item});
  db->FailNext("UpdateItem", "t_audit", kConditionFailed);
  ASSERT_OK(m->Delete("team/db"));
  EXPECT_EQ(db->Log(), (Strings{"Query t", "UpdateItem t_audit", "DeleteItem t"}));
}

TEST_F(DeleteTest, AVersionWrittenMeanwhileIsNeverDeleted) {
  AttributeMap item = StoredItem("team/db", "v");
  item["updated_at"] = AV::N("1600000001");
  AttributeMap newer = StoredItem("team/db", "w");
  newer["updated_at"] = AV::N("1600000002");
  db->AnswerQuery({item});
  db->AnswerQuery({newer});
  db->FailNext("DeleteItem", "t", kConditionFailed);
  Error err = m->Delete("team/db");
  EXPECT_EQ(err.message(),
            "secret team/db changed while it was deleted: version 1600000001 is no longer "
            "current, so nothing was deleted; the tombstone of version 1600000001 was taken back");
  EXPECT_EQ(err.code(), "ConditionalCheckFailedException");
  // The tombstone is taken back: what it replaced (the fake answers no old attributes) goes
  // again, only while the entry still holds this delete's tombstone.
  EXPECT_EQ(db->Log(), (Strings{"Query t", "UpdateItem t_audit", "DeleteItem t", "Query t",
                                "UpdateItem t_audit"}));
  const auto& restore = db->Calls()[4].update();
  EXPECT_EQ(restore.Key,
            (AttributeMap{{"name", AV::S("team/db")}, {"updated_at", AV::N("1600000001")}}));
  EXPECT_EQ(restore.UpdateExpression, "REMOVE #tombstone, #service_name, #action_user");
  EXPECT_EQ(restore.ExpressionAttributeValues.at(":cond_tombstone"), AV::Bool(true));
  EXPECT_EQ(restore.ExpressionAttributeValues.at(":cond_action_user"), AV::S(kConfigUser));

  // Removed by another delete first: deleted, as asked.
  db->Clear();
  db->AnswerQuery({item});
  db->AnswerQuery({});
  db->FailNext("DeleteItem", "t", kConditionFailed);
  EXPECT_OK(m->Delete("team/db"));
  EXPECT_EQ(db->Log(), (Strings{"Query t", "UpdateItem t_audit", "DeleteItem t", "Query t"}));
}

// An item that cannot be read is removed only while it is exactly the item read; a version
// written meanwhile survives and the tombstone set on the way is taken back.
TEST_F(DeleteTest, AnUnreadableItemGoesOnlyWhileUnchanged) {
  AttributeMap broken = {{"name", AV::S("team/db")}, {"updated_at", AV::N("1600000001")}};
  db->AnswerQuery({broken});
  auto deleted = m->DeleteSecret(DeleteSecretInput{"team/db", ""});
  ASSERT_OK(deleted);
  ASSERT_NE(*deleted, nullptr);
  EXPECT_EQ((*deleted)->Unreadable,
            "error validating secret from dynamodb: value column value required");
  EXPECT_EQ((*deleted)->TombstonedVersion, std::optional<std::int64_t>(1600000001));
  EXPECT_EQ(db->Log(), (Strings{"Query t", "UpdateItem t_audit", "DeleteItem t"}));
  auto calls = db->Calls();
  EXPECT_EQ(calls[1].update().ConditionExpression, "attribute_exists(#cond_name)");
  EXPECT_EQ(calls[1].update().ExpressionAttributeValues.at(":action_user"), AV::S(kConfigUser));
  const auto& del = calls[2].del();
  EXPECT_EQ(del.ConditionExpression,
            "((attribute_exists(#cond_name)) AND #cond_a0 = :cond_a0) AND "
            "attribute_not_exists(#cond_value)");
  EXPECT_EQ(del.ExpressionAttributeNames.at("#cond_a0"), "updated_at");
  EXPECT_EQ(del.ExpressionAttributeValues.at(":cond_a0"), AV::N("1600000001"));

  db->Clear();
  db->AnswerQuery({broken});
  db->AnswerQuery({broken});
  db->FailNext("DeleteItem", "t", kConditionFailed);
  Error err = m->Delete("team/db");
  EXPECT_EQ(err.message(),
            "secret team/db changed while it was deleted, so nothing was deleted; the tombstone "
            "of version 1600000001 was taken back");
  EXPECT_EQ(err.code(), "ConditionalCheckFailedException");
  EXPECT_EQ(db->Log(), (Strings{"Query t", "UpdateItem t_audit", "DeleteItem t", "Query t",
                                "UpdateItem t_audit"}));

  // Without a version there is nothing to tombstone.
  db->Clear();
  db->AnswerQuery({{{"name", AV::S("team/db")}}});
  ASSERT_OK(m->Delete("team/db"));
  EXPECT_EQ(db->Log(), (Strings{"Query t", "DeleteItem t"}));
}

TEST_F(DeleteTest, Failures) {
  ManagerTestPeer::EnableCache(*m);
  AttributeMap item = StoredItem("team/db", "v");
  db->AnswerQuery({item});
  ASSERT_OK(m->Get("team/db"));
  db->Clear();

  Error unnamed = m->Delete("");
  EXPECT_EQ(unnamed.message(), "invalid input, secret name cannot be empty");
  EXPECT_TRUE(InputValidationError::Is(unnamed));
  EXPECT_TRUE(db->Calls().empty());

  db->AnswerQuery({});
  EXPECT_OK(m->Delete("team/none"));
  EXPECT_EQ(db->Log(), (Strings{"Query t"}));

  const std::string version = std::to_string(UpdatedAtOf(item));
  {
    SCOPED_TRACE("the tombstone fails: taken back in case it was applied, its answer lost");
    db->Clear();
    db->AnswerQuery({item});
    db->FailNext("UpdateItem", "t_audit", kThrottled);
    Error err = m->Delete("team/db");
    EXPECT_EQ(err.message(),
              kThrottled.message() + "; the tombstone of version " + version + " was taken back");
    EXPECT_EQ(err.code(), "ThrottlingException");
    EXPECT_EQ(db->Log(), (Strings{"Query t", "UpdateItem t_audit", "UpdateItem t_audit"}));
    // The entry was current, so not tombstoned: only the tombstone goes.
    const auto& restore = db->Calls()[2].update();
    EXPECT_EQ(restore.ExpressionAttributeValues.at(":tombstone"), AV::Bool(false));
    EXPECT_EQ(restore.ExpressionAttributeValues.at(":action_user"), AV::S(kConfigUser));
    EXPECT_EQ(restore.ExpressionAttributeValues.at(":cond_tombstone"), AV::Bool(true));
    // Not applied after all: the restore finds no tombstone of its own and the error says no more.
    db->Clear();
    db->AnswerQuery({item});
    db->FailNext("UpdateItem", "t_audit", kThrottled);
    db->FailNext("UpdateItem", "t_audit", kConditionFailed);
    EXPECT_EQ(m->Delete("team/db").message(), kThrottled.message());
  }

  // A DeleteItem that fails for any reason takes the tombstone back, and the error line says
  // whether that worked; the service error keeps its code.
  const std::string refused =
      "Error deleting secret team/db: " + kThrottled.message() + "; nothing was deleted";
  const struct {
    const char* label;
    Error restoreFailure;
    std::string tail;
  } restores[] = {
      {"taken back", Error(), "; the tombstone of version " + version + " was taken back"},
      {"restore throttled", kThrottled,
       "; the audit entry of version " + version + " stays tombstoned: " + kThrottled.message()},
      {"another delete's tombstone", kConditionFailed,
       "; the tombstone of version " + version +
           " was not taken back: the entry no longer holds it"},
  };
  db->Fail("DeleteItem", "t", kThrottled);
  for (const auto& c : restores) {
    SCOPED_TRACE(c.label);
    db->Clear();
    db->AnswerQuery({item});
    db->AnswerQuery({item});
    // The tombstone itself succeeds; the failure, if any, meets the restore.
    db->FailNext("UpdateItem", "t_audit", Error());
    db->FailNext("UpdateItem", "t_audit", c.restoreFailure);
    Error deleteErr = m->DeleteSecret(DeleteSecretInput{"team/db", "arn:deleter"}).error();
    EXPECT_EQ(deleteErr.message(), refused + c.tail);
    EXPECT_EQ(deleteErr.code(), "ThrottlingException");
    EXPECT_EQ(db->Log(), (Strings{"Query t", "UpdateItem t_audit", "DeleteItem t", "Query t",
                                  "UpdateItem t_audit"}));
    EXPECT_EQ(db->Calls()[1].update().ExpressionAttributeValues.at(":action_user"),
              AV::S("arn:deleter"));
  }
  // Only a successful delete drops the cached record.
  EXPECT_NE(ManagerTestPeer::Cache(*m)->Get("team/db"), nullptr);

  // A DeleteItem whose answer was lost after it was applied: the item is gone, as asked.
  db->Clear();
  db->AnswerQuery({item});
  db->AnswerQuery({});
  EXPECT_OK(m->Delete("team/db"));
  EXPECT_EQ(db->Log(), (Strings{"Query t", "UpdateItem t_audit", "DeleteItem t", "Query t"}));

  // A tombstoned main item cannot be read either: delete removes it as such (and meets the
  // failing DeleteItem set above, its tombstone taken back).
  AttributeMap gone = item;
  gone["tombstone"] = AV::Bool(true);
  db->Clear();
  db->AnswerQuery({gone});
  db->AnswerQuery({gone});
  Error goneErr = m->Delete("team/db");
  EXPECT_EQ(goneErr.code(), "ThrottlingException");
  EXPECT_EQ(db->Log(), (Strings{"Query t", "UpdateItem t_audit", "DeleteItem t", "Query t",
                                "UpdateItem t_audit"}));

  auto names = statter->Names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "secret.delete"), 9);
}

}  // namespace
}  // namespace brimhaven::manager
