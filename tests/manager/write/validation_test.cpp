// Input checks of the write, revert, copy and delete operations.
#include <gtest/gtest.h>

#include <functional>

#include "manager/errors.h"
#include "manager/patch_input.h"
#include "manager/secret_ops_input.h"
#include "tests/support/test_util.h"

namespace brimhaven::manager {
namespace {

// One text covers all four attributes, so the message does not tell which of them was sent.
constexpr const char* kNotPatchable =
    "attributes UpdatedAt, Key, Value, KeyARN should not be sent to be patched";

TEST(PatchInputValidate, ChecksInOrderWithTheirMessages) {
  // A row expects one of three outcomes: a sentinel compared by identity, a plain message, or,
  // when neither is set, a valid input. Rows with two mistakes pin the order of the checks: both
  // sources sent, then the length, then the filled attributes, then the class.
  struct Case {
    const char* what;
    std::function<void(PatchInput&)> set;
    Error sentinel;       // expected by identity, when set
    const char* message;  // expected text (a plain error, not a sentinel), when set
  };
  const Case cases[] = {
      {"name only", [](PatchInput&) {}, Error(), nullptr},
      {"autogenerate and plaintext",
       [](PatchInput& p) {
         p.Autogenerate = FillPlaintextRequest{32};
         p.Plaintext = ToSecureBytes("x");
       },
       ErrAutogenerateAndPlaintextBothSent, nullptr},
      {"autogenerate and empty plaintext",
       [](PatchInput& p) {
         p.Autogenerate = FillPlaintextRequest{32};
         // Plaintext that is present but empty still counts as sent. The same goes for an
         // UpdatedAt of 0 or an empty Key further down: presence decides, not content.
         p.Plaintext = SecureBytes();
       },
       ErrAutogenerateAndPlaintextBothSent, nullptr},
      {"both sent beats a bad length",
       [](PatchInput& p) {
         // Length 1 would be refused by itself, so this row shows that the conflict is checked
         // first.
         p.Autogenerate = FillPlaintextRequest{1};
         p.Plaintext = SecureBytes();
       },
       ErrAutogenerateAndPlaintextBothSent, nullptr},
      {"length 1", [](PatchInput& p) { p.Autogenerate = FillPlaintextRequest{1}; }, Error(),
       "plaintext length is less than minumum length"},
      {"length 2", [](PatchInput& p) { p.Autogenerate = FillPlaintextRequest{2}; }, Error(),
       nullptr},
      {"length 4096", [](PatchInput& p) { p.Autogenerate = FillPlaintextRequest{4096}; }, Error(),
       nullptr},
      {"length 4097", [](PatchInput& p) { p.Autogenerate = FillPlaintextRequest{4097}; }, Error(),
       "plaintext length is greater than maximum length"},
      {"bad length beats filled attributes",
       [](PatchInput& p) {
         // Length 0 and the filled Key are both wrong; the length is reported.
         p.Autogenerate = FillPlaintextRequest{0};
         p.Key = "k";
       },
       Error(), "plaintext length is less than minumum length"},
      {"UpdatedAt", [](PatchInput& p) { p.UpdatedAt = 0; }, Error(), kNotPatchable},
      {"Key", [](PatchInput& p) { p.Key = ""; }, Error(), kNotPatchable},
      {"Value", [](PatchInput& p) { p.Value = "v"; }, Error(), kNotPatchable},
      {"KeyARN", [](PatchInput& p) { p.KeyARN = "arn"; }, Error(), kNotPatchable},
      {"attributes beat a bad class",
       [](PatchInput& p) {
         p.Value = "v";
         p.Class = 9;
       },
       Error(), kNotPatchable},
      {"class 0", [](PatchInput& p) { p.Class = 0; }, ErrInvalidClass, nullptr},
      {"class 1", [](PatchInput& p) { p.Class = 1; }, Error(), nullptr},
      {"class 4", [](PatchInput& p) { p.Class = 4; }, Error(), nullptr},
      {"class 5", [](PatchInput& p) { p.Class = 5; }, ErrInvalidClass, nullptr},
      {"class -1", [](PatchInput& p) { p.Class = -1; }, ErrInvalidClass, nullptr},
      {"empty plaintext alone", [](PatchInput& p) { p.Plaintext = SecureBytes(); }, Error(),
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PatchInput input;
    input.Name = "team/db";
    c.set(input);
    Error err = input.Validate();
    // An ok sentinel means that none is expected for this row.
    if (!c.sentinel.ok()) {
      EXPECT_EQ(err, c.sentinel) << err.message();
    } else if (c.message != nullptr) {
      EXPECT_EQ(err.message(), c.message);
      // Plain errors must not equal either sentinel, or a caller testing for one would take the
      // wrong branch.
      for (const Error& sentinel : {ErrAutogenerateAndPlaintextBothSent, ErrInvalidClass}) {
        EXPECT_NE(err, sentinel);
      }
    } else {
      EXPECT_OK(err);
    }
    // Only a successful check marks the input as validated; a refused one must be checked again.
    EXPECT_EQ(input.validated(), err.ok());
  }
}

TEST(PatchInputValidate, AValidatedInputIsNotCheckedAgain) {
  PatchInput input;
  input.Name = "team/db";
  input.Plaintext = ToSecureBytes("v");
  ASSERT_OK(input.Validate());
  // What Patch fills once it sealed the value.
  input.UpdatedAt = 1700000000;
  // Any of these fields would be refused on a fresh input. They pass here because the earlier
  // success is remembered, which lets Patch fill them in and validate again.
  input.Key = "a2V5";
  input.Value = "dmFsdWU=";
  input.KeyARN = "arn:aws:kms:us-west-2:1:key/k";
  EXPECT_OK(input.Validate());
}

TEST(PatchInput, HasPlaintextUpdates) {
  PatchInput input;
  EXPECT_FALSE(input.hasPlaintextUpdates());
  input.Plaintext = SecureBytes();
  // Empty plaintext is not an update, although Validate() counts it as sent when autogenerate is
  // present too.
  EXPECT_FALSE(input.hasPlaintextUpdates());
  // A single zero byte is content: the size matters, not the value.
  input.Plaintext = SecureBytes{0};
  EXPECT_TRUE(input.hasPlaintextUpdates());
  input.Plaintext.reset();
  // Presence alone counts here as well; length 0 is left for Validate() to refuse.
  input.Autogenerate = FillPlaintextRequest{0};
  EXPECT_TRUE(input.hasPlaintextUpdates());
}

TEST(PatchInput, JSONForm) {
  PatchInput input;
  input.Name = "team/db";
  input.Plaintext = ToSecureBytes("hi");
  input.Class = 2;
  input.ActionUser = "arn:aws:iam::1:user/u";
  // Unset cross_env and do_not_broadcast are left out, while unset autogenerate and the four
  // internal attributes are written as null.
  EXPECT_EQ(input.ToJSON(), R"({"Name":"team/db","plaintext":"aGk=","class":2,"autogenerate":null,)"
                            R"("UpdatedAt":null,"Key":null,"Value":null,"KeyARN":null,)"
                            R"("ActionUser":"arn:aws:iam::1:user/u"})");

  // Keys match in any letter case, unknown keys are ignored and null leaves a field unset.
  auto back =
      PatchInput::FromJSON(R"({"name":"team/db","PLAINTEXT":"aGk=","Class":2,"cross_env":false,)"
                           R"("autogenerate":{"Length":12},"UpdatedAt":null,"unknown":1})");
  ASSERT_OK(back);
  EXPECT_EQ(back->Name, "team/db");
  ASSERT_TRUE(back->Plaintext);
  EXPECT_EQ(std::string(back->Plaintext->begin(), back->Plaintext->end()), "hi");
  EXPECT_EQ(back->Class, SecretClass{2});
  // A false that was sent is kept apart from a missing field, as the DoNotBroadcast check on the
  // next line shows.
  EXPECT_EQ(back->CrossEnv, false);
  EXPECT_FALSE(back->DoNotBroadcast);
  ASSERT_TRUE(back->Autogenerate);
  EXPECT_EQ(back->Autogenerate->Length, 12);
  EXPECT_FALSE(back->UpdatedAt);
  // Decoding does not validate, so Validate() still has to run on the result.
  EXPECT_FALSE(back->validated());

  // Class 300 does not fit in 8 bits and is refused here, while a class read from a stored item
  // wraps instead. The other inputs have the wrong JSON type, are cut short or hold bad base64.
  for (const char* bad : {"[]", "{", R"({"class":300})", R"({"class":"2"})",
                          R"({"plaintext":"not base64!"})", R"({"autogenerate":5})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(PatchInput::FromJSON(bad).ok());
  }
}

TEST(SecretOpsInputValidate, MessagesInOrder) {
  struct Case {
    const char* what;
    Error err;
    const char* message;  // null: valid
  };
  // Validation runs while the table is built, so each row already holds its result. The first
  // revert row is wrong in both name and version and reports the name; the first copy row lacks
  // both names and reports the source.
  const Case cases[] = {
      {"revert without name", RevertSecretInput{"", 0, ""}.validate(),
       "invalid input, Secret name cannot be empty"},
      {"revert version 0", RevertSecretInput{"a", 0, ""}.validate(),
       "invalid input, secret version cannot be <= 0"},
      {"revert version -5", RevertSecretInput{"a", -5, ""}.validate(),
       "invalid input, secret version cannot be <= 0"},
      {"revert version 1", RevertSecretInput{"a", 1, ""}.validate(), nullptr},
      {"copy without names", CopySecretInput{"", "", ""}.validate(),
       "invalid input, source is required field"},
      {"copy without destination", CopySecretInput{"a", "", ""}.validate(),
       "invalid input, destination is required field"},
      {"copy", CopySecretInput{"a", "b", ""}.validate(), nullptr},
      {"delete without name", DeleteSecretInput{"", "u"}.validate(),
       "invalid input, secret name cannot be empty"},
      {"delete", DeleteSecretInput{"a", ""}.validate(), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A null message marks valid input, such as the smallest accepted version, 1, or a delete
    // without an acting user.
    if (c.message == nullptr) {
      EXPECT_OK(c.err);
    } else {
      EXPECT_EQ(c.err.message(), c.message);
    }
  }
}

}  // namespace
}  // namespace brimhaven::manager
