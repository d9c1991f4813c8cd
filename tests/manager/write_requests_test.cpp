// The request builders of the writes, checked field by field.
#include <gtest/gtest.h>

#include "manager/table_requests.h"
#include "tests/support/test_util.h"

namespace brimhaven::manager {
namespace {

using aws::dynamodb::AttributeMap;
using AV = aws::dynamodb::AttributeValue;

const RequestTarget kTarget{"t", "billing", "arn:aws:iam::1:user/config-user", {}};
// An empty service name has two stored forms, both checked below: updates write "unknown-service",
// while the audit put writes NULL.
const RequestTarget kNoService{"t", "", "arn:aws:iam::1:user/config-user", {}};

TEST(InputForUpdate, ClassOnly) {
  PatchInput input;
  input.Name = "team/db";
  input.Class = 2;
  auto main = inputForSecretUpdate(kTarget, input);
  // Fatal, because the lines below dereference the optional, which is empty when there is nothing
  // to set.
  ASSERT_TRUE(main);
  EXPECT_EQ(main->TableName, "t");
  EXPECT_EQ(main->Key, (AttributeMap{{"name", AV::S("team/db")}}));
  EXPECT_EQ(main->UpdateExpression, "SET #class = :class");
  EXPECT_EQ(main->ExpressionAttributeNames,
            (aws::dynamodb::ExpressionAttributeNameMap{{"#class", "class"}}));
  EXPECT_EQ(main->ExpressionAttributeValues, (AttributeMap{{":class", AV::N("2")}}));
  EXPECT_EQ(main->ReturnConsumedCapacity, "INDEXES");
  // The builder adds no condition of its own. Writers join theirs afterwards, with RequireExists
  // or RequireVersion.
  EXPECT_TRUE(main->ConditionExpression.empty());

  // The stamp passed here is the second half of the audit key: main items are found by name alone,
  // audit entries by name and second.
  auto audit = inputForAuditUpdate(kTarget, input, 1700000000);
  ASSERT_TRUE(audit);
  EXPECT_EQ(audit->TableName, "t_audit");
  EXPECT_EQ(audit->Key,
            (AttributeMap{{"name", AV::S("team/db")}, {"updated_at", AV::N("1700000000")}}));
  // The audit update records who made the change even though the input names no user: both
  // ActionUser and action_user take the target's.
  EXPECT_EQ(audit->UpdateExpression,
            "SET #class = :class, #ActionUser = :ActionUser, #action_user = :action_user, "
            "#service_name = :service_name");
  EXPECT_EQ(audit->ExpressionAttributeValues,
            (AttributeMap{{":class", AV::N("2")},
                          {":ActionUser", AV::S("arn:aws:iam::1:user/config-user")},
                          {":action_user", AV::S("arn:aws:iam::1:user/config-user")},
                          {":service_name", AV::S("billing")}}));
  EXPECT_EQ(audit->ReturnConsumedCapacity, "INDEXES");
  // The caller's input keeps its absent ActionUser.
  EXPECT_FALSE(input.ActionUser);
}

TEST(InputForUpdate, NothingToSetIsNoRequest) {
  PatchInput input;
  input.Name = "team/db";
  // A plaintext alone does not make a request. Only its sealed form, in Key, Value and KeyARN, has
  // a place in the item.
  input.Plaintext = ToSecureBytes("never written");
  input.ActionUser = "";  // present but empty: NULL, so not set
  input.Key = "";
  EXPECT_FALSE(inputForSecretUpdate(kTarget, input));
}

TEST(InputForUpdate, EveryFieldUnderItsItemKey) {
  PatchInput input;
  input.Name = "team/db";
  input.Plaintext = ToSecureBytes("plain");
  // A false that is present still counts as a value to set, unlike the empty strings of the test
  // above.
  input.DoNotBroadcast = false;
  input.Class = 4;
  input.CrossEnv = true;
  input.Autogenerate = FillPlaintextRequest{32};
  input.UpdatedAt = 1700000001;
  input.Key = "a2V5";
  input.Value = "dmFs";
  input.KeyARN = "arn:k";
  input.ActionUser = "arn:u";
  auto main = inputForSecretUpdate(kTarget, input);
  ASSERT_TRUE(main);
  EXPECT_EQ(main->ExpressionAttributeValues,
            (AttributeMap{{":do_not_broadcast", AV::Bool(false)},
                          {":class", AV::N("4")},
                          {":cross_env", AV::Bool(true)},
                          {":autogenerate", AV::M({{"length", AV::N("32")}})},
                          {":updated_at", AV::N("1700000001")},
                          {":key", AV::S("a2V5")},
                          {":value", AV::S("dmFs")},
                          {":key_arn", AV::S("arn:k")},
                          {":ActionUser", AV::S("arn:u")}}));
  // Checks each pair by itself, so the order of the SET clauses is left open. For the key "class"
  // it looks for "#class = :class".
  for (const auto& [placeholder, key] : main->ExpressionAttributeNames) {
    EXPECT_EQ(placeholder, "#" + key);
    EXPECT_NE(main->UpdateExpression.find(placeholder + " = :" + key), std::string::npos);
  }
  // Ten optional fields are set above and nine arrive: the plaintext is the one left out.
  EXPECT_EQ(main->ExpressionAttributeNames.size(), 9u);

  // The audit update leaves updated_at out (it is the key) and records the caller's user.
  auto audit = inputForAuditUpdate(kNoService, input, 1700000001);
  ASSERT_TRUE(audit);
  EXPECT_EQ(audit->ExpressionAttributeValues.count(":updated_at"), 0u);
  // The input's own user wins over the one in the target.
  EXPECT_EQ(audit->ExpressionAttributeValues.at(":action_user"), AV::S("arn:u"));
  EXPECT_EQ(audit->ExpressionAttributeValues.at(":service_name"), AV::S("unknown-service"));
  // Leaving updated_at out of the audit request must not clear it in the caller's input, where
  // Patch's callers read the new version.
  EXPECT_EQ(input.UpdatedAt, 1700000001);
}

TEST(PutRequests, MainAuditAndNamespaceItems) {
  Secret s;
  s.Name = "a/b/c";
  s.UpdatedAt = 1700000002;
  // Outside the known classes: the builder stores 3 instead and also corrects the caller's record,
  // which it takes by reference.
  s.Class = 9;
  s.KeyARN = "";
  auto main = inputForPut(kNoService, s);
  EXPECT_EQ(main.TableName, "t");
  EXPECT_EQ(main.Item.at("class"), AV::N("3"));
  EXPECT_EQ(s.Class, 3);
  // An empty string is stored as NULL in a put, whereas an update skips the field.
  EXPECT_TRUE(main.Item.at("key_arn").IsNull());
  EXPECT_EQ(main.ReturnConsumedCapacity, "INDEXES");
  EXPECT_TRUE(main.ConditionExpression.empty());

  // The conversion also writes to s: with no user in the record, it fills in the target's, as the
  // next line checks.
  auto audit = secretToDynamodbSecretAudit(kNoService, s);
  EXPECT_EQ(s.ActionUser, "arn:aws:iam::1:user/config-user");
  auto auditPut = inputForAuditPut(kNoService, audit);
  EXPECT_EQ(auditPut.TableName, "t_audit");
  EXPECT_EQ(auditPut.Item.at("action_user"), AV::S("arn:aws:iam::1:user/config-user"));
  EXPECT_TRUE(auditPut.Item.at("service_name").IsNull());
  // Zero means that no revert has linked this entry. A create that takes its claimed version back
  // relies on this: its delete requires the value to be 0 or absent.
  EXPECT_EQ(auditPut.Item.at("previous_version"), AV::N("0"));
  EXPECT_EQ(auditPut.Item.at("name"), AV::S("a/b/c"));
  EXPECT_EQ(auditPut.Item.at("updated_at"), AV::N("1700000002"));

  // Replaces the user filled in by the conversion above, to show that a user already in the record
  // is kept.
  s.ActionUser = "arn:caller";
  EXPECT_EQ(
      inputForAuditPut(kTarget, secretToDynamodbSecretAudit(kTarget, s)).Item.at("action_user"),
      AV::S("arn:caller"));

  // The namespace is the part before the first "/", or the whole name if there is none. "/lead"
  // gives an empty part, hence NULL; the builder does not refuse it, as Put and Post turn such
  // names away before any request.
  for (const auto& [name, ns] : std::vector<std::pair<std::string, AV>>{
           {"a/b/c", AV::S("a")}, {"plain", AV::S("plain")}, {"/lead", AV::Null()}}) {
    auto put = inputForNamespacePut(kTarget, name);
    EXPECT_EQ(put.TableName, "t_namespaces");
    EXPECT_EQ(put.Item, (AttributeMap{{"namespace", ns}})) << name;
  }
}

TEST(RevertAndDeleteRequests, PreviousVersionTombstoneAndDelete) {
  Secret s;
  s.Name = "team/db";
  s.UpdatedAt = 1700000005;
  // Two versions are in play: the record's own stamp, 1700000005, picks the entry to update, and
  // 1700000009 is the value written into its previous_version.
  auto pv = inputForPreviousVersion(kTarget, s, 1700000009);
  EXPECT_EQ(pv.TableName, "t_audit");
  EXPECT_EQ(pv.Key,
            (AttributeMap{{"name", AV::S("team/db")}, {"updated_at", AV::N("1700000005")}}));
  EXPECT_EQ(pv.UpdateExpression, "SET #pv = :pv");
  EXPECT_EQ(pv.ExpressionAttributeNames,
            (aws::dynamodb::ExpressionAttributeNameMap{{"#pv", "previous_version"}}));
  EXPECT_EQ(pv.ExpressionAttributeValues, (AttributeMap{{":pv", AV::N("1700000009")}}));
  EXPECT_EQ(pv.ReturnValues, "UPDATED_OLD");  // what it replaced tells a revert's own link
  EXPECT_EQ(pv.ReturnConsumedCapacity, "INDEXES");
  EXPECT_TRUE(pv.ConditionExpression.empty());

  auto tomb = inputForTombstoneUpdate(kNoService, s, true);
  EXPECT_EQ(tomb.TableName, "t_audit");
  EXPECT_EQ(tomb.Key, pv.Key);
  EXPECT_EQ(tomb.UpdateExpression,
            "SET #tombstone = :tombstone, #service_name = :service_name, "
            "#action_user = :action_user");
  EXPECT_EQ(tomb.ExpressionAttributeNames,
            (aws::dynamodb::ExpressionAttributeNameMap{{"#tombstone", "tombstone"},
                                                       {"#service_name", "service_name"},
                                                       {"#action_user", "action_user"}}));
  EXPECT_EQ(tomb.ExpressionAttributeValues,
            (AttributeMap{{":tombstone", AV::Bool(true)},
                          {":service_name", AV::S("unknown-service")},
                          {":action_user", AV::S("arn:aws:iam::1:user/config-user")}}));
  EXPECT_EQ(tomb.ReturnConsumedCapacity, "INDEXES");
  // Set before the restore below is built, because its condition compares action_user with the
  // user this delete recorded.
  s.ActionUser = "arn:deleter";
  EXPECT_EQ(inputForTombstoneUpdate(kTarget, s, true).ExpressionAttributeValues.at(":action_user"),
            AV::S("arn:deleter"));

  // Taking a tombstone back: what it replaced is set again, what had no value goes.
  auto restore = inputForTombstoneRestore(
      kTarget, s, {{"tombstone", AV::Bool(false)}, {"service_name", AV::S("svc0")}});
  EXPECT_EQ(restore.Key, pv.Key);
  EXPECT_EQ(restore.UpdateExpression,
            "SET #tombstone = :tombstone, #service_name = :service_name REMOVE #action_user");
  // Only while the entry exists and still holds the tombstone this delete wrote.
  EXPECT_EQ(restore.ExpressionAttributeValues,
            (AttributeMap{{":tombstone", AV::Bool(false)},
                          {":service_name", AV::S("svc0")},
                          {":cond_tombstone", AV::Bool(true)},
                          {":cond_service_name", AV::S(kTarget.ServiceName)},
                          {":cond_action_user", AV::S("arn:deleter")}}));
  // An attribute being removed still needs its name placeholder, though it has no value to set.
  EXPECT_EQ(restore.ExpressionAttributeNames.at("#action_user"), "action_user");
  // Each added condition puts what was there before in parentheses, so three additions to the
  // existence check give three levels.
  EXPECT_EQ(restore.ConditionExpression,
            "(((attribute_exists(#cond_name)) AND #cond_tombstone = :cond_tombstone) AND "
            "#cond_service_name = :cond_service_name) AND #cond_action_user = :cond_action_user");

  auto del = inputForItemDelete(kTarget, "team/db");
  EXPECT_EQ(del.TableName, "t");
  EXPECT_EQ(del.Key, (AttributeMap{{"name", AV::S("team/db")}}));
  EXPECT_EQ(del.ReturnConsumedCapacity, "INDEXES");
  // Unlike the delete that takes back a claimed audit entry, this one removes the main item
  // whatever version it holds.
  EXPECT_TRUE(del.ConditionExpression.empty());
}

// The one write without a consumed-capacity report, and without placeholders: the attribute name
// is fixed.
TEST(CleanUpRequest, RemovesTheDataKeysColumn) {
  auto clean = inputForCleanUpSecretColumns(kTarget, "team/db");
  EXPECT_EQ(clean.TableName, "t");
  EXPECT_EQ(clean.Key, (AttributeMap{{"name", AV::S("team/db")}}));
  EXPECT_EQ(clean.UpdateExpression, "REMOVE encrypted_data_keys");
  EXPECT_TRUE(clean.ExpressionAttributeNames.empty());
  EXPECT_TRUE(clean.ExpressionAttributeValues.empty());
  // UpdateItem creates an item that is absent, so Put adds an existence condition to this request
  // before sending it.
  EXPECT_TRUE(clean.ConditionExpression.empty());
  EXPECT_TRUE(clean.ReturnValues.empty());
  EXPECT_TRUE(clean.ReturnConsumedCapacity.empty());
}

// Conditions join what a request already requires, each with placeholders of its own, so that
// they never collide with the names and values of the attributes an update sets.
TEST(WriteConditions, CombineAndKeepTheirOwnPlaceholders) {
  PatchInput input;
  input.Name = "team/db";
  input.UpdatedAt = 1700000002;
  // Dereferenced without a check: UpdatedAt is set, so there is a request.
  auto update = *inputForSecretUpdate(kTarget, input);
  RequireExists(update);
  RequireVersion(update, 1700000001);
  EXPECT_EQ(update.UpdateExpression, "SET #updated_at = :updated_at");
  // RequireVersion brings its own existence check, so the check appears twice here. Both use
  // #cond_name for "name", so they agree.
  EXPECT_EQ(update.ConditionExpression,
            "(attribute_exists(#cond_name)) AND attribute_exists(#cond_name) AND "
            "#cond_updated_at = :cond_updated_at");
  EXPECT_EQ(update.ExpressionAttributeValues.at(":updated_at"), AV::N("1700000002"));
  // The update moves updated_at from 1700000001 to 1700000002. With a shared placeholder it would
  // require the very version it is about to write.
  EXPECT_EQ(update.ExpressionAttributeValues.at(":cond_updated_at"), AV::N("1700000001"));
  EXPECT_EQ(update.ExpressionAttributeNames.at("#cond_name"), "name");

  EXPECT_TRUE(
      IsConditionFailed(Error::AWSService("ConditionalCheckFailedException", "x", 400, "")));
  // The error code decides. The HTTP status is 400 in both service errors, and a plain error that
  // merely has the code as its text does not count.
  EXPECT_FALSE(IsConditionFailed(Error::AWSService("ThrottlingException", "x", 400, "")));
  EXPECT_FALSE(IsConditionFailed(Error::New("ConditionalCheckFailedException")));
}

}  // namespace
}  // namespace brimhaven::manager
