/*
 * Exercises data keys against the local stack: a key is generated under an encryption context, its
 * encrypted form is opened again, and the attempts that must fail are checked by error code. The
 * key alias "brimhaven-local" has to exist on the stack beforehand, as nothing here creates it.
 */
#include <gtest/gtest.h>

#include "aws/services/kms/client.h"
#include "tests/integration/aws/services/session_fixture.h"

namespace brimhaven::aws::kms {
namespace {

using testing::StackSession;

TEST(KmsIntegration, GenerateDataKeyThenDecryptUnderTheSameContext) {
  Client kms(StackSession());
  GenerateDataKeyInput in;
  in.KeyId = "alias/brimhaven-local";
  in.KeySpec = "AES_256";
  // KMS binds these pairs to the ciphertext without storing them in it, so Decrypt has to be given
  // the same pairs again.
  in.EncryptionContext = {{"name", "team/db"}, {"updated_at", "1700000000"}};
  auto key = kms.GenerateDataKey(in, closer::Background());
  ASSERT_OK(key);
  // AES_256 asks for 256 bits, which is 32 bytes.
  EXPECT_EQ(key->Plaintext.size(), 32u);
  EXPECT_FALSE(key->CiphertextBlob.empty());
  EXPECT_NE(key->KeyId.find("arn:aws:kms:"), std::string::npos) << key->KeyId;

  auto opened = kms.Decrypt(
      {.CiphertextBlob = key->CiphertextBlob, .EncryptionContext = in.EncryptionContext},
      closer::Background());
  ASSERT_OK(opened);
  EXPECT_EQ(opened->Plaintext, key->Plaintext);
  EXPECT_EQ(opened->KeyId, key->KeyId);

  // The name differs and updated_at is absent. KMS gives the same code for a wrong context as for
  // a damaged blob, so callers cannot tell the two apart by it.
  auto wrong = kms.Decrypt(
      {.CiphertextBlob = key->CiphertextBlob, .EncryptionContext = {{"name", "team/other"}}},
      closer::Background());
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().code(), "InvalidCiphertextException") << wrong.error().message();
}

TEST(KmsIntegration, NumberOfBytesAndUnknownKeys) {
  Client kms(StackSession());
  // KMS takes either a byte count or a KeySpec, so KeySpec is left unset here.
  auto key = kms.GenerateDataKey({.KeyId = "alias/brimhaven-local", .NumberOfBytes = 16},
                                 closer::Background());
  ASSERT_OK(key);
  EXPECT_EQ(key->Plaintext.size(), 16u);

  auto missing = kms.GenerateDataKey({.KeyId = "alias/no-such-key", .KeySpec = "AES_256"},
                                     closer::Background());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code(), "NotFoundException") << missing.error().message();
}

TEST(KmsIntegration, DamagedCiphertextIsInvalidCiphertext) {
  Client kms(StackSession());
  auto out = kms.Decrypt({.CiphertextBlob = ToBlob("definitely not a ciphertext blob")},
                         closer::Background());
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().code(), "InvalidCiphertextException") << out.error().message();
}

}  // namespace
}  // namespace brimhaven::aws::kms
