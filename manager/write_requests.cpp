// The requests that write: the items of a new version, updates, tombstones, deletes, the
// clean-up, and the conditions that keep concurrent writers apart.
#include <utility>
#include <vector>

#include "manager/table_requests.h"

namespace brimhaven::manager {

namespace {

using aws::dynamodb::AttributeMap;
using aws::dynamodb::AttributeValue;
using aws::dynamodb::DeleteItemInput;
using aws::dynamodb::PutItemInput;
using aws::dynamodb::UpdateItemInput;

// The update requests write this when the service name is empty. A new audit entry built by
// secretToDynamodbSecretAudit takes the configured name as it is, without this fallback.
constexpr const char* kUnknownService = "unknown-service";
// What an update that can be taken back asks for: the values it replaced.
constexpr const char* kReturnReplaced = "UPDATED_OLD";

// As everywhere in the item encoding, an empty text is stored as NULL.
AttributeValue Text(const std::string& text) {
  return text.empty() ? AttributeValue::Null() : AttributeValue::S(text);
}
// DynamoDB carries numbers as decimal text, so 42 is sent as "42"; setPreviousVersion parses such
// text back with ParseInt64.
AttributeValue Number(std::int64_t n) { return AttributeValue::N(std::to_string(n)); }

// PutItem replaces the whole stored item, so attributes missing from the new item are lost. No
// condition is set here; a caller that must not overwrite adds RequireAbsent or RequireVersion to
// the result.
PutItemInput Put(std::string table, AttributeMap item) {
  PutItemInput input;
  input.TableName = std::move(table);
  input.Item = std::move(item);
  input.ReturnConsumedCapacity = kConsumedCapacity;
  return input;
}

// The item form of a patch: one attribute per present field under its item key, absent fields
// and empty texts as NULL. Name and Plaintext are never written.
std::vector<std::pair<std::string, AttributeValue>> PatchItem(const PatchInput& input) {
  auto optionalBool = [](const std::optional<bool>& v) {
    return v ? AttributeValue::Bool(*v) : AttributeValue::Null();
  };
  auto optionalText = [](const std::optional<std::string>& v) {
    return v ? Text(*v) : AttributeValue::Null();
  };
  // A vector rather than a map, so the clauses of the update expression come out in the order
  // listed here.
  std::vector<std::pair<std::string, AttributeValue>> item;
  item.emplace_back("do_not_broadcast", optionalBool(input.DoNotBroadcast));
  item.emplace_back("class", input.Class ? Number(*input.Class) : AttributeValue::Null());
  item.emplace_back("cross_env", optionalBool(input.CrossEnv));
  item.emplace_back("autogenerate",
                    input.Autogenerate
                        ? AttributeValue::M({{"length", Number(input.Autogenerate->Length)}})
                        : AttributeValue::Null());
  item.emplace_back("updated_at",
                    input.UpdatedAt ? Number(*input.UpdatedAt) : AttributeValue::Null());
  item.emplace_back("key", optionalText(input.Key));
  item.emplace_back("value", optionalText(input.Value));
  item.emplace_back("key_arn", optionalText(input.KeyARN));
  // This attribute is distinct from the action_user that inputForUpdate adds for the audit table,
  // so an audit update with a non-empty user sets both.
  item.emplace_back("ActionUser", optionalText(input.ActionUser));
  return item;
}

// Collects "#k = :k" clauses with their name and value placeholders.
class SetClauses {
 public:
  // The key doubles as both placeholders: "class" gives "#class = :class". The name placeholder
  // keeps attribute names that DynamoDB reserves out of the expression. Add a key once only,
  // because DynamoDB rejects an expression that sets the same attribute twice.
  void Add(const std::string& key, AttributeValue value) {
    clauses_.push_back("#" + key + " = :" + key);
    names_["#" + key] = key;
    values_[":" + key] = std::move(value);
  }
  bool empty() const { return clauses_.empty(); }

  // Moves the collected maps out, hence callable on an rvalue only. Two keys a and b give "SET #a
  // = :a, #b = :b". With no clauses the expression is a bare "SET ", which DynamoDB would reject,
  // so callers check empty() first or clear it afterwards.
  UpdateItemInput Build(std::string table, AttributeMap key) && {
    UpdateItemInput input;
    input.TableName = std::move(table);
    input.Key = std::move(key);
    input.UpdateExpression = "SET ";
    for (std::size_t i = 0; i < clauses_.size(); ++i) {
      if (i > 0) input.UpdateExpression += ", ";
      input.UpdateExpression += clauses_[i];
    }
    input.ExpressionAttributeNames = std::move(names_);
    input.ExpressionAttributeValues = std::move(values_);
    input.ReturnConsumedCapacity = kConsumedCapacity;
    return input;
  }

 private:
  std::vector<std::string> clauses_;
  aws::dynamodb::ExpressionAttributeNameMap names_;
  AttributeMap values_;
};

std::string ServiceNameOrUnknown(const RequestTarget& target) {
  return target.ServiceName.empty() ? kUnknownService : target.ServiceName;
}

}  // namespace

PutItemInput inputForPut(const RequestTarget& target, Secret& secret) {
  return Put(target.TableName, asDynamoSecret(secret).ToItem());
}

dynamoSecretAudit secretToDynamodbSecretAudit(const RequestTarget& target, Secret& secret) {
  dynamoSecretAudit audit;
  static_cast<dynamoSecret&>(audit) = asDynamoSecret(secret);
  // The fallback user is stored in the record too, so a later request built from the same record,
  // such as a tombstone, names the same user as this entry.
  if (secret.ActionUser.empty()) secret.ActionUser = target.ActionUser;
  audit.ActionUser = secret.ActionUser;
  audit.ServiceName = target.ServiceName;
  // Zero stands for no revert: RequireNoRevert accepts it, and setPreviousVersion later replaces
  // it with a real version.
  audit.PreviousVersion = 0;
  return audit;
}

PutItemInput inputForAuditPut(const RequestTarget& target, const dynamoSecretAudit& audit) {
  return Put(target.AuditTableName(), audit.ToItem());
}

PutItemInput inputForNamespacePut(const RequestTarget& target, const std::string& secretName) {
  // The item holds nothing but its namespace, so writing it again for another secret of that
  // namespace changes nothing and needs no condition.
  return Put(target.NamespaceTableName(), {{"namespace", Text(SecretNameToNamespace(secretName))}});
}

std::optional<UpdateItemInput> inputForUpdate(const RequestTarget& target, const PatchInput& input,
                                              AttributeMap key, const std::string& table) {
  SetClauses set;
  for (auto& [name, value] : PatchItem(input)) {
    // Present but empty texts have become NULL by now and are skipped like absent fields, so a
    // patch cannot clear an attribute. A patch with Class 2 and an empty Key sets class alone.
    if (!value.IsNull()) set.Add(name, std::move(value));
  }
  // These two are added after the NULL filter, so an empty user is written as NULL instead of
  // being skipped. They also mean that an audit update always has something to set; the empty
  // result below can arise for other tables only.
  if (table == target.AuditTableName()) {
    set.Add("action_user", Text(input.ActionUser.value_or("")));
    set.Add("service_name", AttributeValue::S(ServiceNameOrUnknown(target)));
  }
  if (set.empty()) return std::nullopt;
  return std::move(set).Build(table, std::move(key));
}

std::optional<UpdateItemInput> inputForSecretUpdate(const RequestTarget& target,
                                                    const PatchInput& input) {
  return inputForUpdate(target, input, NameKey(input.Name), target.TableName);
}

std::optional<UpdateItemInput> inputForAuditUpdate(const RequestTarget& target,
                                                   const PatchInput& input,
                                                   std::int64_t versionTime,
                                                   std::optional<SecretClass> versionClass) {
  // Only the attributes are copied: the caller's plaintext stays where it is.
  PatchInput copy;
  copy.Name = input.Name;
  copy.DoNotBroadcast = input.DoNotBroadcast;
  copy.Class = input.Class ? input.Class : versionClass;
  copy.CrossEnv = input.CrossEnv;
  copy.Autogenerate = input.Autogenerate;
  copy.Key = input.Key;
  copy.Value = input.Value;
  copy.KeyARN = input.KeyARN;
  // Only an absent user falls back to the configured one. A present but empty user is kept, and
  // action_user then becomes NULL, whereas inputForTombstoneUpdate treats an empty user as
  // missing.
  copy.ActionUser = input.ActionUser ? input.ActionUser : target.ActionUser;
  return inputForUpdate(target, copy, VersionKey(input.Name, versionTime), target.AuditTableName());
}

UpdateItemInput inputForPreviousVersion(const RequestTarget& target, const Secret& secret,
                                        std::int64_t prevSecretVersion) {
  UpdateItemInput input;
  input.TableName = target.AuditTableName();
  input.Key = VersionKey(secret.Name, secret.UpdatedAt);
  input.UpdateExpression = "SET #pv = :pv";
  input.ExpressionAttributeNames = {{"#pv", "previous_version"}};
  input.ExpressionAttributeValues = {{":pv", Number(prevSecretVersion)}};
  // Returns the previous_version that was overwritten, which setPreviousVersion hands back to its
  // caller, or 0 when the entry had none.
  input.ReturnValues = kReturnReplaced;
  input.ReturnConsumedCapacity = kConsumedCapacity;
  return input;
}

UpdateItemInput inputForTombstoneUpdate(const RequestTarget& target, const Secret& secret,
                                        bool tombstone) {
  SetClauses set;
  set.Add("tombstone", AttributeValue::Bool(tombstone));
  set.Add("service_name", AttributeValue::S(ServiceNameOrUnknown(target)));
  set.Add("action_user", Text(secret.ActionUser.empty() ? target.ActionUser : secret.ActionUser));
  UpdateItemInput input =
      std::move(set).Build(target.AuditTableName(), VersionKey(secret.Name, secret.UpdatedAt));
  // The reply then carries the values that the tombstone overwrote; attributes that did not exist
  // before are missing from it, and inputForTombstoneRestore treats a missing key as one to
  // remove.
  input.ReturnValues = kReturnReplaced;
  return input;
}

// Puts the entry back as it was before the tombstone: attributes found in `old` are set again and
// the others are removed. With k1 in `old` and k2 not, the expression is "SET #k1 = :k1 REMOVE
// #k2".
UpdateItemInput inputForTombstoneRestore(const RequestTarget& target, const Secret& secret,
                                         const AttributeMap& old) {
  SetClauses set;
  std::string remove;
  aws::dynamodb::ExpressionAttributeNameMap removedNames;
  for (const char* key : kTombstoneAttributes) {
    if (auto it = old.find(key); it != old.end()) {
      set.Add(key, it->second);
    } else {
      remove += (remove.empty() ? "" : ", ") + std::string("#") + key;
      removedNames[std::string("#") + key] = key;
    }
  }
  UpdateItemInput input =
      std::move(set).Build(target.AuditTableName(), VersionKey(secret.Name, secret.UpdatedAt));
  // When `old` holds none of the attributes, Build leaves a "SET " without clauses; it is dropped
  // so that the expression starts with REMOVE.
  if (input.UpdateExpression == "SET ") input.UpdateExpression.clear();
  if (!remove.empty()) {
    if (!input.UpdateExpression.empty()) input.UpdateExpression += " ";
    input.UpdateExpression += "REMOVE " + remove;
    // Merged only after Build, which assigns the name map as a whole. DynamoDB rejects an
    // expression whose placeholders are not defined.
    input.ExpressionAttributeNames.insert(removedNames.begin(), removedNames.end());
  }
  // The restore applies only while the entry still carries this tombstone, so a change made by
  // another writer in between is not undone.
  RequireOwnTombstone(input, target, secret);
  return input;
}

// Deletes whatever the main table holds under the name, unless the caller adds RequireVersion or
// RequireSameItem.
DeleteItemInput inputForItemDelete(const RequestTarget& target, const std::string& secretName) {
  DeleteItemInput input;
  input.TableName = target.TableName;
  input.Key = NameKey(secretName);
  input.ReturnConsumedCapacity = kConsumedCapacity;
  return input;
}

UpdateItemInput inputForCleanUpSecretColumns(const RequestTarget& target,
                                             const std::string& secretName) {
  UpdateItemInput input;
  input.TableName = target.TableName;
  input.Key = NameKey(secretName);
  // Removing an attribute that the item does not have is no error in DynamoDB, so this can run
  // after every Put.
  input.UpdateExpression = "REMOVE encrypted_data_keys";
  return input;
}

DeleteItemInput inputForClaimedVersionDelete(const RequestTarget& target, const std::string& name,
                                             std::int64_t updatedAt, const std::string& value) {
  DeleteItemInput input;
  input.TableName = target.AuditTableName();
  input.Key = VersionKey(name, updatedAt);
  input.ReturnConsumedCapacity = kConsumedCapacity;
  // The key alone does not prove ownership, since another writer may hold the same name and
  // second; the sealed value does. If either condition fails, the entry stays and
  // discardClaimedVersion logs a warning.
  RequireValue(input, value);
  RequireNoRevert(input);
  return input;
}

// ---- Conditions ----

namespace {

// Joins one more clause to a request with AND and registers its placeholders. Only the existing
// expression is put in parentheses, so a clause containing OR must bring its own, as in
// RequireNoRevert.
template <typename Input>
void AddCondition(Input& input, const std::string& clause,
                  std::initializer_list<std::pair<const char*, const char*>> names,
                  std::initializer_list<std::pair<const char*, AttributeValue>> values = {}) {
  // Adding A, B and C in turn gives "A", then "(A) AND B", then "((A) AND B) AND C".
  input.ConditionExpression = input.ConditionExpression.empty()
                                  ? clause
                                  : "(" + input.ConditionExpression + ") AND " + clause;
  // Plain assignment lets several conditions share a placeholder such as "#cond_name", provided
  // that they all map it to the same attribute.
  for (const auto& [placeholder, name] : names) input.ExpressionAttributeNames[placeholder] = name;
  for (const auto& [placeholder, value] : values) {
    input.ExpressionAttributeValues[placeholder] = value;
  }
}

// Placeholders of their own: "#updated_at" and ":updated_at" may already name the value that
// an update sets.
template <typename Input>
void AddVersionCondition(Input& input, std::int64_t updatedAt) {
  // Guards against lost updates: if the caller read version 100 and another writer has since
  // stored 105, the write fails instead of overwriting it.
  AddCondition(input, "attribute_exists(#cond_name) AND #cond_updated_at = :cond_updated_at",
               {{"#cond_name", "name"}, {"#cond_updated_at", "updated_at"}},
               {{":cond_updated_at", Number(updatedAt)}});
}

}  // namespace

// The name is part of the key, so a stored item always has it and its absence means that no item
// exists under the key. In the audit table the key includes the version, so this tests one version
// and not the whole secret.
void RequireAbsent(PutItemInput& input) {
  AddCondition(input, "attribute_not_exists(#cond_name)", {{"#cond_name", "name"}});
}
void RequireAbsent(UpdateItemInput& input) {
  AddCondition(input, "attribute_not_exists(#cond_name)", {{"#cond_name", "name"}});
}
// UpdateItem creates a missing item by default; this makes it fail instead.
void RequireExists(UpdateItemInput& input) {
  AddCondition(input, "attribute_exists(#cond_name)", {{"#cond_name", "name"}});
}
void RequireVersion(PutItemInput& input, std::int64_t updatedAt) {
  AddVersionCondition(input, updatedAt);
}
void RequireVersion(UpdateItemInput& input, std::int64_t updatedAt) {
  AddVersionCondition(input, updatedAt);
}
void RequireVersion(DeleteItemInput& input, std::int64_t updatedAt) {
  AddVersionCondition(input, updatedAt);
}
void RequireNoRevert(DeleteItemInput& input) {
  // A freshly claimed entry holds 0 and passes, as does an entry without the attribute; any other
  // stored number makes the delete fail.
  AddCondition(input, "(attribute_not_exists(#cond_pv) OR #cond_pv = :cond_pv)",
               {{"#cond_pv", "previous_version"}}, {{":cond_pv", Number(0)}});
}
void RequireOwnTombstone(UpdateItemInput& input, const RequestTarget& target,
                         const Secret& secret) {
  // The tombstone request is built again to obtain the exact values it wrote, fallbacks included.
  // The record's ActionUser, UpdatedAt and the target must therefore be unchanged since the
  // tombstone was written.
  const UpdateItemInput tombstone = inputForTombstoneUpdate(target, secret, true);
  AddCondition(input, "attribute_exists(#cond_name)", {{"#cond_name", "name"}});
  for (const char* key : kTombstoneAttributes) {
    // The prefix keeps these apart from the placeholders of the update itself: in a restore,
    // ":tombstone" may already hold the old value while ":cond_tombstone" holds the expected one.
    const std::string id = std::string("cond_") + key;
    AddCondition(input, "#" + id + " = :" + id, {});
    input.ExpressionAttributeNames["#" + id] = key;
    // at() throws for a key that the tombstone update does not set, so kTombstoneAttributes may
    // list only attributes set there.
    input.ExpressionAttributeValues[":" + id] =
        tombstone.ExpressionAttributeValues.at(std::string(":") + key);
  }
}
void RequireValue(DeleteItemInput& input, const std::string& value) {
  AddCondition(input, "#cond_value = :cond_value", {{"#cond_value", "value"}},
               {{":cond_value", AttributeValue::S(value)}});
}

// Lets the delete through only if each attribute in `item` still has the value given. An attribute
// that has been added since goes unnoticed, except for the two checked at the end.
void RequireSameItem(DeleteItemInput& input, const AttributeMap& item) {
  AddCondition(input, "attribute_exists(#cond_name)", {{"#cond_name", "name"}});
  int n = 0;
  for (const auto& [attribute, value] : item) {
    if (attribute == "name") continue;
    // Placeholders are numbered because attribute names may contain characters that a placeholder
    // cannot. Three attributes besides the name use cond_a0 to cond_a2.
    const std::string id = std::to_string(n++);
    AddCondition(input, "#cond_a" + id + " = :cond_a" + id, {});
    input.ExpressionAttributeNames["#cond_a" + id] = attribute;
    input.ExpressionAttributeValues[":cond_a" + id] = value;
  }
  // If the item was read without one of these, it must still lack it. Otherwise a writer that has
  // since added a version or value would lose it to the delete.
  for (const char* needed : {"updated_at", "value"}) {
    if (item.count(needed) != 0) continue;
    const std::string placeholder = std::string("#cond_") + needed;
    AddCondition(input, "attribute_not_exists(" + placeholder + ")", {});
    input.ExpressionAttributeNames[placeholder] = needed;
  }
}

// Separates a lost race from a real failure: Post and claimNewVersion go on to check whose item is
// in the way and return other errors as they are. They pass errors already wrapped by
// putItemWithMetrics, so the service code has to remain readable through Wrapf.
bool IsConditionFailed(const Error& err) {
  return err.IsAWSService() && err.code() == "ConditionalCheckFailedException";
}

}  // namespace brimhaven::manager
