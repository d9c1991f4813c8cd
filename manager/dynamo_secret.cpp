/*
 * Carries secrets between their in-memory form and DynamoDB items, through a flat record in
 * between. On the way out, Of flattens a Secret and encodes its two sealed byte strings in base64,
 * and ToItem turns the record into attributes. On the way in, unmarshalSecret runs FromItem, the
 * tombstone test, validate and toSecret in that order and stops at the first error. Main and audit
 * items share one writer and one reader for the common columns, so a column added to one of the
 * two helpers must be added to the other.
 */
#include "manager/dynamo_secret.h"

#include <charconv>

#include "core/base64.h"
#include "core/format.h"
#include "manager/errors.h"

namespace brimhaven::manager {

namespace {

using aws::dynamodb::AttributeMap;
using aws::dynamodb::AttributeValue;
using aws::dynamodb::TypeName;

// ---- writing ----

AttributeValue TextAttribute(const std::string& text) {
  // Loses nothing on the round trip: Present treats NULL like an absent attribute, so the field
  // reads back as an empty string.
  return text.empty() ? AttributeValue::Null() : AttributeValue::S(text);
}
AttributeValue NumberAttribute(std::int64_t n) { return AttributeValue::N(std::to_string(n)); }

void PutMainAttributes(const dynamoSecret& s, AttributeMap& item) {
  item["tombstone"] = AttributeValue::Bool(s.Tombstone);
  item["name"] = TextAttribute(s.Name);
  item["namespace"] = TextAttribute(s.Namespace);
  item["updated_at"] = NumberAttribute(s.UpdatedAt);
  item["value"] = TextAttribute(s.Value);
  item["key"] = TextAttribute(s.Key);
  item["key_arn"] = TextAttribute(s.KeyARN);
  item["do_not_broadcast"] = AttributeValue::Bool(s.DoNotBroadcast);
  item["class"] = NumberAttribute(s.Class);
  item["cross_env"] = AttributeValue::Bool(s.CrossEnv);
  item["selected_at"] = NumberAttribute(s.SelectedAt);
}

// ---- reading ----

// Null when the attribute is absent or NULL: the field keeps its zero value.
const AttributeValue* Present(const AttributeMap& item, const char* name) {
  auto it = item.find(name);
  if (it == item.end() || it->second.IsNull()) return nullptr;
  // Points into `item`, so it holds only while the map lives and this entry stays in place.
  return &it->second;
}

Error TypeMismatch(const char* name, const AttributeValue& value, const char* field_type) {
  return Errorf("cannot unmarshal %s attribute \"%s\" into a %s field", TypeName(value.type()),
                name, field_type);
}

// Assigns `out` only once the type has matched; after an absence or a mismatch it keeps what it
// held. ReadBool and ReadInt follow the same rule.
Error ReadText(const AttributeMap& item, const char* name, std::string& out) {
  const AttributeValue* v = Present(item, name);
  if (v == nullptr) return Error();
  const std::string* s = v->GetS();
  if (s == nullptr) return TypeMismatch(name, *v, "string");
  out = *s;
  return Error();
}

Error ReadBool(const AttributeMap& item, const char* name, bool& out) {
  const AttributeValue* v = Present(item, name);
  if (v == nullptr) return Error();
  const bool* b = v->GetBool();
  if (b == nullptr) return TypeMismatch(name, *v, "bool");
  out = *b;
  return Error();
}

Error ReadInt(const AttributeMap& item, const char* name, std::int64_t& out) {
  const AttributeValue* v = Present(item, name);
  if (v == nullptr) return Error();
  const std::string* n = v->GetN();
  if (n == nullptr) return TypeMismatch(name, *v, "int64");
  std::int64_t parsed = 0;
  const char* first = n->data();
  const char* last = n->data() + n->size();
  auto [ptr, ec] = std::from_chars(first, last, parsed);
  // The whole text must be one integer that fits 64 bits. "12.5" parses as 12 but leaves ptr at
  // the dot, and 9223372036854775808 is one past the maximum and sets ec, so both are refused
  // rather than cut short.
  if (ec != std::errc() || ptr != last || n->empty()) {
    return Errorf("cannot unmarshal number %s of attribute \"%s\" into an int64 field", *n, name);
  }
  out = parsed;
  return Error();
}

// The order of these reads decides which error is reported when several columns are wrong. On
// failure `s` may be partly filled; both FromItem functions then return the error and drop it.
Error ReadMainAttributes(const AttributeMap& item, dynamoSecret& s) {
  Error err;
  if (!(err = ReadBool(item, "tombstone", s.Tombstone)).ok()) return err;
  if (!(err = ReadText(item, "name", s.Name)).ok()) return err;
  if (!(err = ReadText(item, "namespace", s.Namespace)).ok()) return err;
  if (!(err = ReadInt(item, "updated_at", s.UpdatedAt)).ok()) return err;
  if (!(err = ReadText(item, "value", s.Value)).ok()) return err;
  if (!(err = ReadText(item, "key", s.Key)).ok()) return err;
  if (!(err = ReadText(item, "key_arn", s.KeyARN)).ok()) return err;
  if (!(err = ReadBool(item, "do_not_broadcast", s.DoNotBroadcast)).ok()) return err;
  if (!(err = ReadInt(item, "class", s.Class)).ok()) return err;
  if (!(err = ReadBool(item, "cross_env", s.CrossEnv)).ok()) return err;
  if (!(err = ReadInt(item, "selected_at", s.SelectedAt)).ok()) return err;
  return Error();
}

}  // namespace

AttributeMap dynamoSecret::ToItem() const {
  AttributeMap item;
  PutMainAttributes(*this, item);
  return item;
}

Result<dynamoSecret> dynamoSecret::FromItem(const AttributeMap& item) {
  dynamoSecret s;
  if (Error err = ReadMainAttributes(item, s); !err.ok()) return err;
  return s;
}

// Hides the base ToItem rather than overriding it: called through a dynamoSecret reference, the
// base version runs and the three audit attributes are left out.
AttributeMap dynamoSecretAudit::ToItem() const {
  AttributeMap item;
  PutMainAttributes(*this, item);
  item["action_user"] = TextAttribute(ActionUser);
  item["service_name"] = TextAttribute(ServiceName);
  item["previous_version"] = NumberAttribute(PreviousVersion);
  return item;
}

Result<dynamoSecretAudit> dynamoSecretAudit::FromItem(const AttributeMap& item) {
  dynamoSecretAudit s;
  // Each later read runs only while err is still ok, so the error returned is the first one met,
  // main columns before audit columns.
  Error err = ReadMainAttributes(item, s);
  if (err.ok()) err = ReadText(item, "action_user", s.ActionUser);
  if (err.ok()) err = ReadText(item, "service_name", s.ServiceName);
  if (err.ok()) err = ReadInt(item, "previous_version", s.PreviousVersion);
  if (!err.ok()) return err;
  return s;
}

// Absent and NULL attributes have been read as "" or 0 by now, so these tests catch missing
// columns as well as empty ones. It also means that 0 cannot be used as a real updated_at.
Error dynamoSecret::validate() const {
  if (Name.empty()) return Error::New("name column value required");
  if (UpdatedAt == 0) return Error::New("updated_at column value required");
  if (Value.empty()) return Error::New("value column value required");
  if (Key.empty()) return Error::New("key column value required");
  return Error();
}

dynamoSecret dynamoSecret::Of(Secret& secret) {
  // Corrects the caller's object before copying from it, so the secret and its record carry the
  // same class afterwards.
  if (secret.Class < kMinSecretClass || secret.Class > kMaxSecretClass) {
    secret.Class = kDefaultSecretClass;
  }
  dynamoSecret d;
  // Derived from the name, not taken from the secret, so the two columns cannot disagree.
  d.Namespace = SecretNameToNamespace(secret.Name);
  d.Key = Base64Encode(secret.key_);
  // The secret must be sealed by now: an empty ciphertext_ gives an empty Value, which is written
  // as NULL and which validate refuses when the item is read. The plaintext has no field in the
  // record.
  d.Value = Base64Encode(secret.ciphertext_);
  d.Tombstone = secret.Tombstone;
  d.Name = secret.Name;
  d.UpdatedAt = secret.UpdatedAt;
  d.KeyARN = secret.KeyARN;
  d.DoNotBroadcast = secret.DoNotBroadcast;
  d.Class = secret.Class;
  d.CrossEnv = secret.CrossEnv;
  d.SelectedAt = secret.selectedAt_;
  return d;
}

Result<Secret> unmarshalSecret(const AttributeMap& item) {
  auto record = dynamoSecret::FromItem(item);
  if (!record.ok()) return record.error();
  const dynamoSecret& d = *record;
  // Comes before validate so that a tombstone with an empty value or key is still reported as a
  // tombstone; only the type checks of FromItem run earlier. Returned unwrapped, because callers
  // such as History compare it by identity.
  if (d.Tombstone) return ErrSecretTombstoned;
  if (Error err = d.validate(); !err.ok()) {
    return Wrapf(err, "error validating secret from dynamodb: %s", err);
  }
  return d.toSecret();
}

// Checks no required column itself, so validate has to run first, as it does in unmarshalSecret.
// Namespace is not carried over; Of derives it again from the name.
Result<Secret> dynamoSecret::toSecret() const {
  const dynamoSecret& d = *this;
  Secret s;
  s.Name = d.Name;
  s.UpdatedAt = d.UpdatedAt;
  s.DoNotBroadcast = d.DoNotBroadcast;
  s.KeyARN = d.KeyARN;
  s.Tombstone = d.Tombstone;
  s.CrossEnv = d.CrossEnv;
  s.selectedAt_ = d.SelectedAt;
  // The item holds 64 bits; the record keeps the low 8, read as two's complement.
  s.Class =
      static_cast<SecretClass>(static_cast<std::uint8_t>(static_cast<std::uint64_t>(d.Class)));
  // Runs after the narrowing, so 256 (low 8 bits 0) and 261 (low 8 bits 5) get the default too, as
  // does an absent class, which was read as 0. Other values, 7 for example, pass unchanged here.
  if (s.Class == 0 || s.Class == 5) s.Class = kDefaultSecretClass;

  auto ciphertext = Base64Decode(d.Value, Base64Mode::kStored);
  if (!ciphertext.ok()) {
    return Wrapf(ciphertext.error(), "error base64 decoding ciphertext for secret %s: %s", d.Name,
                 ciphertext.error());
  }
  // Reported separately from the ciphertext, so the message tells which of the two columns is
  // damaged.
  auto key = Base64Decode(d.Key, Base64Mode::kStored);
  if (!key.ok()) {
    return Wrapf(key.error(), "error base64 decoding key for secret %s: %s", d.Name, key.error());
  }
  s.ciphertext_ = std::move(*ciphertext);
  s.key_ = std::move(*key);
  return s;
}

}  // namespace brimhaven::manager
