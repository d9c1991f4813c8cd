#include "manager/secret.h"

#include <gtest/gtest.h>

#include "core/base64.h"
#include "manager/dynamo_secret.h"
#include "manager/errors.h"
#include "tests/manager/peers.h"
#include "tests/support/test_util.h"

namespace brimhaven::manager {
namespace {

using aws::dynamodb::AttributeMap;
using aws::dynamodb::AttributeValue;
using AV = AttributeValue;

// The string_view stops before a literal's terminating NUL, so Bytes("ct") holds two bytes and
// encodes to "Y3Q=".
std::vector<std::uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// A complete, valid main-table item.
AttributeMap GoodItem() {
  // Sealed fields are stored as base64 text in S attributes and numbers as decimal text in N
  // attributes. The two true flags, class 4 and selected_at 42 differ from what a missing
  // attribute would read as, so a field the reader skipped would show up in a test.
  return {{"name", AV::S("team/svc/db")},
          {"namespace", AV::S("team")},
          {"updated_at", AV::N("1700000000")},
          {"value", AV::S(Base64Encode(Bytes("sealed-value")))},
          {"key", AV::S(Base64Encode(Bytes("data-key-blob")))},
          {"key_arn", AV::S("arn:aws:kms:us-west-2:111122223333:key/k")},
          {"tombstone", AV::Bool(false)},
          {"do_not_broadcast", AV::Bool(true)},
          {"cross_env", AV::Bool(true)},
          {"class", AV::N("4")},
          {"selected_at", AV::N("42")}};
}

// Works on its own copy of the item, so calls can be nested to change two attributes. A nullopt
// removes the attribute altogether, while AV::Null() leaves it present with the NULL type; the
// reader has to cope with both.
AttributeMap With(AttributeMap item, const std::string& name, std::optional<AttributeValue> v) {
  if (v) {
    item[name] = *v;
  } else {
    item.erase(name);
  }
  return item;
}

TEST(UnmarshalSecretTest, ReadsAGoodItem) {
  auto s = unmarshalSecret(GoodItem());
  ASSERT_OK(s);
  EXPECT_EQ(s->Name, "team/svc/db");
  EXPECT_EQ(s->UpdatedAt, 1700000000);
  EXPECT_TRUE(s->DoNotBroadcast);
  EXPECT_TRUE(s->CrossEnv);
  EXPECT_FALSE(s->Tombstone);
  EXPECT_EQ(s->KeyARN, "arn:aws:kms:us-west-2:111122223333:key/k");
  EXPECT_EQ(s->Class, 4);
  EXPECT_EQ(s->SelectedAt(), 42);
  EXPECT_EQ(s->Ciphertext(), Bytes("sealed-value"));
  EXPECT_EQ(s->Key(), Bytes("data-key-blob"));
  // Reading decodes the base64 but decrypts nothing, so Plaintext stays empty until something else
  // fills it.
  EXPECT_TRUE(s->Plaintext.empty());
  EXPECT_TRUE(s->ActionUser.empty());
}

// Every way an item can be wrong gives its specified message, in the specified order.
TEST(UnmarshalSecretTest, BadItems) {
  // Prefix for the missing-value failures alone; the tombstone and base64 messages do not carry
  // it. A NULL name and an updated_at of 0 count as missing too. Rows that break several rules pin
  // the order: the tombstoned item also lacks its timestamp, value and key, yet reports the
  // tombstone. The byte offsets are zero-based: in "not*base64" the bad character is at 3, and in
  // "YWJj=" four characters form a full group, so the stray "=" is at 4.
  const std::string kValidation = "error validating secret from dynamodb: ";
  struct Case {
    const char* what;
    AttributeMap item;
    std::string message;  // exact; empty: only "fails"
  } cases[] = {
      {"tombstone before every other test",
       {{"name", AV::S("n")}, {"tombstone", AV::Bool(true)}},
       "Secret has been tombstoned"},
      {"no name", With(GoodItem(), "name", std::nullopt),
       kValidation + "name column value required"},
      {"NULL name", With(GoodItem(), "name", AV::Null()),
       kValidation + "name column value required"},
      {"updated_at 0", With(GoodItem(), "updated_at", AV::N("0")),
       kValidation + "updated_at column value required"},
      {"no updated_at and no value",
       With(With(GoodItem(), "updated_at", std::nullopt), "value", std::nullopt),
       kValidation + "updated_at column value required"},
      {"no value", With(GoodItem(), "value", std::nullopt),
       kValidation + "value column value required"},
      {"no key", With(GoodItem(), "key", std::nullopt), kValidation + "key column value required"},
      {"value not base64", With(GoodItem(), "value", AV::S("not*base64")),
       "error base64 decoding ciphertext for secret team/svc/db: illegal base64 data at input byte "
       "3"},
      {"key not base64", With(GoodItem(), "key", AV::S("YWJj=")),
       "error base64 decoding key for secret team/svc/db: illegal base64 data at input byte 4"},
      {"name of type N", With(GoodItem(), "name", AV::N("5")), ""},
      {"updated_at of type S", With(GoodItem(), "updated_at", AV::S("1700000000")), ""},
      {"updated_at not an integer", With(GoodItem(), "updated_at", AV::N("1.5")), ""},
      {"updated_at out of range", With(GoodItem(), "updated_at", AV::N("99999999999999999999")),
       ""},
      {"tombstone of type S", With(GoodItem(), "tombstone", AV::S("true")), ""},
      {"class of type BOOL", With(GoodItem(), "class", AV::Bool(true)), ""},
      {"value of type B", With(GoodItem(), "value", AV::B(Bytes("x"))), ""},
  };
  for (const auto& c : cases) {
    auto s = unmarshalSecret(c.item);
    ASSERT_FALSE(s.ok()) << c.what;
    // Rows with wrong types or unreadable numbers leave the message empty, which keeps their
    // wording free to change.
    if (!c.message.empty()) {
      EXPECT_EQ(s.error().message(), c.message) << c.what;
    }
  }
  // The tombstone is the sentinel itself, compared by identity.
  EXPECT_EQ(unmarshalSecret(With(GoodItem(), "tombstone", AV::Bool(true))).error(),
            ErrSecretTombstoned);
}

// The expected values match a number cut down to a signed 8-bit class before the range check. Thus
// 260 wraps to 4 and is kept, 261 wraps to 5 and falls back to 3, and 255 wraps to -1, which is
// kept just like a stored -1. An absent class also reads as 3.
TEST(UnmarshalSecretTest, ClassRules) {
  struct {
    std::optional<std::string> stored;
    SecretClass read;
  } cases[] = {{"7", 7},   {"5", 3},   {"0", 3},   {std::nullopt, 3}, {"1", 1},
               {"-1", -1}, {"260", 4}, {"261", 3}, {"255", -1}};
  for (const auto& c : cases) {
    // Both branches of the conditional need one common type, hence the explicit optional; an unset
    // case removes the attribute instead of storing a value.
    auto item = With(GoodItem(), "class",
                     c.stored ? std::optional<AttributeValue>(AV::N(*c.stored)) : std::nullopt);
    auto s = unmarshalSecret(item);
    ASSERT_OK(s);
    EXPECT_EQ(s->Class, c.read) << c.stored.value_or("absent");
  }
}

TEST(UnmarshalSecretTest, NullAndUnknownAttributesAreIgnored) {
  auto item = GoodItem();
  // NULL reads as the field's zero value, so cross_env ends up false although GoodItem() sets it
  // to true.
  item["key_arn"] = AV::Null();
  item["cross_env"] = AV::Null();
  // Attributes the reader does not use must not fail the item, even when they hold a list.
  item["encrypted_data_keys"] = AV::L({AV::S("x")});
  item["action_user"] = AV::S("someone");
  auto s = unmarshalSecret(item);
  ASSERT_OK(s);
  EXPECT_EQ(s->KeyARN, "");
  EXPECT_FALSE(s->CrossEnv);
}

TEST(AsDynamoSecretTest, WritesEveryAttributeWithNullForEmptyText) {
  Secret s = ManagerTestPeer::Sealed("/leading", 1700000001, Bytes("ct"), Bytes("k"), "");
  s.Class = 9;
  dynamoSecret d = asDynamoSecret(s);
  EXPECT_EQ(s.Class, 3) << "the record itself is corrected";
  EXPECT_EQ(d.Class, 3);
  EXPECT_EQ(d.Namespace, "");
  AttributeMap item = d.ToItem();
  AttributeMap expected = {{"tombstone", AV::Bool(false)}, {"name", AV::S("/leading")},
                           {"namespace", AV::Null()},      {"updated_at", AV::N("1700000001")},
                           {"value", AV::S("Y3Q=")},       {"key", AV::S("aw==")},
                           {"key_arn", AV::Null()},        {"do_not_broadcast", AV::Bool(false)},
                           {"class", AV::N("3")},          {"cross_env", AV::Bool(false)},
                           {"selected_at", AV::N("0")}};
  EXPECT_EQ(item, expected);

  dynamoSecretAudit audit;
  static_cast<dynamoSecret&>(audit) = d;
  audit.ServiceName = "svc";
  AttributeMap auditItem = audit.ToItem();
  EXPECT_EQ(auditItem.at("action_user"), AV::Null());
  EXPECT_EQ(auditItem.at("service_name"), AV::S("svc"));
  EXPECT_EQ(auditItem.at("previous_version"), AV::N("0"));
  EXPECT_EQ(auditItem.size(), expected.size() + 3);
}

TEST(AsDynamoSecretTest, RoundTripThroughTheItem) {
  auto read = unmarshalSecret(GoodItem());
  ASSERT_OK(read);
  Secret s = *read;
  auto again = unmarshalSecret(asDynamoSecret(s).ToItem());
  ASSERT_OK(again);
  EXPECT_EQ(again->Name, s.Name);
  EXPECT_EQ(again->Ciphertext(), s.Ciphertext());
  EXPECT_EQ(again->Key(), s.Key());
  EXPECT_EQ(again->SelectedAt(), 42);
  for (SecretClass c : {0, -3, 5, 9}) {
    s.Class = c;
    asDynamoSecret(s);
    EXPECT_EQ(s.Class, 3) << int(c);
  }
}

TEST(SecretJSONTest, KeysInOrderTabIndentedPrivateFieldsNeverWritten) {
  Secret s = ManagerTestPeer::Sealed("a/b", 1700000000, Bytes("ct"), Bytes("k"), "arn:k");
  s.Class = 2;
  s.CrossEnv = true;
  // An empty Plaintext leaves its key out of the JSON, whereas an empty ActionUser is still
  // written as "".
  EXPECT_EQ(s.ToJSON(),
            "{\n\t\"name\": \"a/b\",\n\t\"updated_at\": 1700000000,\n\t\"do_not_broadcast\": false,"
            "\n\t\"tombstone\": false,\n\t\"cross_env\": true,\n\t\"key_arn\": \"arn:k\",\n\t"
            "\"class\": 2,\n\t\"ActionUser\": \"\"\n}");
  s.Plaintext = ToSecureBytes("hello");
  s.ActionUser = "arn:aws:iam::1:user/me";
  std::string json = s.ToJSON();
  // Once set, the plaintext appears base64 encoded between name and updated_at; "hello" becomes
  // "aGVsbG8=".
  EXPECT_NE(json.find("\t\"name\": \"a/b\",\n\t\"plaintext\": \"aGVsbG8=\",\n\t\"updated_at\""),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"ActionUser\": \"arn:aws:iam::1:user/me\""), std::string::npos);
  EXPECT_EQ(json.find("Y3Q="), std::string::npos) << "no sealed value";
  EXPECT_EQ(json.find("aw=="), std::string::npos) << "no data key";
  EXPECT_EQ(json.find("selected"), std::string::npos);
}

// The length counts random bytes before encoding, from 2 to 4096. Each started group of three
// bytes takes four characters: 32 bytes need 11 groups, so 44 characters, and 4096 bytes need 1366
// groups, so 5464.
TEST(FillPlaintextTest, LengthsAndEncoding) {
  struct {
    std::int64_t length;
    std::string error;
    std::size_t chars;
  } cases[] = {{1, "plaintext length is less than minumum length", 0},
               {-5, "plaintext length is less than minumum length", 0},
               {4097, "plaintext length is greater than maximum length", 0},
               {2, "", 4},
               {3, "", 4},
               {32, "", 44},
               {4096, "", 5464}};
  for (const auto& c : cases) {
    Secret s;
    // A known earlier value reveals whether a rejected request touches Plaintext; it must survive
    // unchanged.
    s.Plaintext = ToSecureBytes("old");
    Error err = s.FillPlaintext({c.length});
    if (!c.error.empty()) {
      EXPECT_EQ(err.message(), c.error) << c.length;
      EXPECT_EQ(std::string(s.Plaintext.begin(), s.Plaintext.end()), "old");
      EXPECT_EQ(FillPlaintextRequest{c.length}.Validate().message(), c.error);
      continue;
    }
    ASSERT_OK(err);
    std::string text(s.Plaintext.begin(), s.Plaintext.end());
    EXPECT_EQ(text.size(), c.chars) << c.length;
    // Plaintext holds the base64 text itself, not the raw bytes, so it is decoded to recover the
    // requested length.
    auto decoded = Base64Decode(text, Base64Mode::kStored);
    ASSERT_OK(decoded);
    EXPECT_EQ(decoded->size(), static_cast<std::size_t>(c.length));
    if (c.length == 2) {
      // Two bytes are 16 bits: three characters and one "=".
      EXPECT_EQ(text[3], '=');
      EXPECT_NE(text[2], '=');
    }
    if (c.length == 3) {
      // Three bytes fill a group exactly, so no padding appears.
      EXPECT_EQ(text.find('='), std::string::npos);
    }
  }
  Secret a, b;
  ASSERT_OK(a.FillPlaintext({32}));
  ASSERT_OK(b.FillPlaintext({32}));
  // Two independent draws of 32 random bytes do not coincide in practice; equal values would point
  // to a constant or reused source.
  EXPECT_NE(a.Plaintext, b.Plaintext);
}

TEST(SecretTest, EncryptionContextTimestampAndNamespace) {
  Secret s;
  s.Name = "n";
  // A zero timestamp is still part of the context, as the text "0". The context has to be
  // identical when a value is sealed and when it is opened.
  EXPECT_EQ(s.EncryptionContext(),
            (envelopeiface::EncryptionContext{{"name", "n"}, {"updated_at", "0"}}));
  s.UpdatedAt = -12;
  EXPECT_EQ(s.EncryptionContext().at("updated_at"), "-12");
  // Reading the clock before and after the call gives bounds that hold even if the second changes
  // in between.
  auto before = std::time(nullptr);
  s.Timestamp();
  EXPECT_GE(s.UpdatedAt, before);
  EXPECT_LE(s.UpdatedAt, std::time(nullptr));

  // The namespace is the text before the first slash. A name without a slash is its own namespace,
  // and a leading slash gives an empty one.
  EXPECT_EQ(SecretNameToNamespace("a/b/c"), "a");
  EXPECT_EQ(SecretNameToNamespace("plain"), "plain");
  EXPECT_EQ(SecretNameToNamespace("/x"), "");
  EXPECT_EQ(SecretNameToNamespace(""), "");
}

// Newlines are skipped, but padding must be complete, nothing may follow it, and the URL
// alphabet's "-" is refused. "YR==" still decodes to "a": R is 010001, of which the top two bits
// finish the byte and the low four are dropped without a check.
TEST(Base64Test, StandardDecodingWithPadding) {
  struct {
    const char* in;
    const char* out;  // null: fails
  } cases[] = {{"", ""},          {"YQ==", "a"},          {"YWI=", "ab"},
               {"YWJj", "abc"},   {"YWJj\nZA==", "abcd"}, {"YQ", nullptr},
               {"YQ=", nullptr},  {"YR==", "a"},          {"YQ==YQ==", nullptr},
               {"Y===", nullptr}, {"YW-j", nullptr},      {"YWJj=", nullptr}};
  for (const auto& c : cases) {
    auto d = Base64Decode(c.in, Base64Mode::kStored);
    if (c.out == nullptr) {
      EXPECT_FALSE(d.ok()) << c.in;
      continue;
    }
    ASSERT_OK(d) << c.in;
    EXPECT_EQ(std::string(d->begin(), d->end()), c.out) << c.in;
  }
  // The bits of ff fe split into 63, 63 and 56, giving "//4" plus padding, which pins the standard
  // alphabet's "/".
  EXPECT_EQ(Base64Encode(Bytes("\xff\xfe")), "//4=");
}

TEST(ErrorsTest, SentinelsAndInputValidationError) {
  EXPECT_EQ(ErrNegativeLimit.message(), "limit must be greater than 0");
  EXPECT_EQ(ErrorSecretVersionDoesNotExist.message(), "manager: secret version does not exist");
  // Sentinels compare by identity, so a new error with the same text is not equal to one. Code
  // that tests for a sentinel has to receive that very value.
  EXPECT_NE(ErrSecretTombstoned, Error::New("Secret has been tombstoned"));
  InputValidationError e("invalid input, secret name cannot be empty");
  EXPECT_EQ(e.Error(), "invalid input, secret name cannot be empty");
  // Converting to the general Error must keep both the text and the mark that Is() and From() look
  // for, since operations return this type.
  Error asError = e;
  EXPECT_EQ(asError.message(), e.Error());
  EXPECT_TRUE(InputValidationError::Is(asError));
  auto back = InputValidationError::From(asError);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->Error(), e.Error());
  // Same text, other types: not rejected input.
  EXPECT_FALSE(InputValidationError::Is(Error::New(e.Error())));
  EXPECT_FALSE(InputValidationError::From(ErrSecretDoesNotExist).has_value());
  EXPECT_FALSE(InputValidationError::Is(ErrInvalidClass));
}

}  // namespace
}  // namespace brimhaven::manager
