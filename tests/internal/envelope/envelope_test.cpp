/*
 * Checks envelope encryption at two levels. The AesGcmTest cases call encrypt and decrypt directly
 * with a fixed key and pin the byte layout and the errors. The EnvelopeFixture cases run Seal and
 * Open against an in-memory KMS: Seal asks for a fresh data key and returns it in encrypted form
 * beside the ciphertext, and Open needs both, together with the same encryption context. The fakes
 * record requests, regions and measurements, so a test can check what was asked for as well as the
 * result.
 */
#include "internal/envelope/envelope.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/envelope/aes_gcm.h"
#include "tests/internal/envelope/fakes.h"
#include "tests/support/test_util.h"

namespace brimhaven::envelope {
namespace {

using testing::FakeKMS;
using testing::FakeKMSLoader;
using testing::RecordingStatter;

std::vector<std::uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// 32 bytes select AES-256, the same size as the data keys that the fake KMS hands out.
const std::vector<std::uint8_t> kKey(32, 0x42);
constexpr std::string_view kAAD = FakeKMS::kKeyARN;

TEST(AesGcmTest, SealedValueIsNoncePlusCiphertextPlusTag) {
  // The sizes cover the empty value and both sides of the 16-byte AES block. The overhead stays at
  // 28 bytes, 12 for the nonce and 16 for the tag, so an empty value seals to 28 bytes and one of
  // 17 to 45.
  for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 4096u, 100000u}) {
    std::vector<std::uint8_t> plaintext(n, 0x5a);
    auto sealed = encrypt(kKey, plaintext, kAAD);
    ASSERT_OK(sealed);
    EXPECT_EQ(sealed->size(), n + 28) << "n=" << n;
    auto opened = decrypt(kKey, *sealed, kAAD);
    ASSERT_OK(opened);
    EXPECT_TRUE(std::equal(opened->begin(), opened->end(), plaintext.begin(), plaintext.end()));
  }
}

TEST(AesGcmTest, EverySealHasItsOwnNonce) {
  auto a = encrypt(kKey, Bytes("same value"), kAAD);
  auto b = encrypt(kKey, Bytes("same value"), kAAD);
  ASSERT_OK(a);
  ASSERT_OK(b);
  EXPECT_NE(*a, *b);
  // The first 12 bytes are the nonce. Comparing them alone shows that the nonce itself changes;
  // reusing one with the same key would break GCM's secrecy and authentication.
  EXPECT_NE(std::vector<std::uint8_t>(a->begin(), a->begin() + 12),
            std::vector<std::uint8_t>(b->begin(), b->begin() + 12));
}

TEST(AesGcmTest, AnyChangedByteFailsAuthentication) {
  auto sealed = encrypt(kKey, Bytes("top secret"), kAAD);
  ASSERT_OK(sealed);
  // "top secret" seals to 38 bytes, so the loop flips one bit in turn in the nonce, the ciphertext
  // and the tag.
  for (std::size_t i = 0; i < sealed->size(); ++i) {
    auto tampered = *sealed;
    tampered[i] ^= 0x01;
    auto opened = decrypt(kKey, tampered, kAAD);
    ASSERT_FALSE(opened.ok()) << "byte " << i;
    EXPECT_EQ(opened.error(), ErrOpen);
    EXPECT_EQ(opened.error().message(), "cipher: message authentication failed");
  }
}

TEST(AesGcmTest, WrongKeyOrAdditionalDataFails) {
  auto sealed = encrypt(kKey, Bytes("v"), kAAD);
  ASSERT_OK(sealed);
  std::vector<std::uint8_t> other(32, 0x43);
  EXPECT_EQ(decrypt(other, *sealed, kAAD).error(), ErrOpen);
  EXPECT_EQ(decrypt(kKey, *sealed, "alias/fake-key").error(), ErrOpen);
  // Empty additional data is a mismatch like any other and does not switch the check off.
  EXPECT_EQ(decrypt(kKey, *sealed, "").error(), ErrOpen);
}

TEST(AesGcmTest, ShortValuesAndBadKeysFailWithoutCrashing) {
  // Below 12 bytes there is not even a whole nonce, which is reported as a different error from a
  // failed authentication.
  for (std::size_t n : {0u, 1u, 11u}) {
    auto opened = decrypt(kKey, std::vector<std::uint8_t>(n, 1), kAAD);
    EXPECT_FALSE(opened.ok()) << n;
    EXPECT_NE(opened.error(), ErrOpen) << n;  // too short for a nonce
  }
  // From 12 to 27 bytes the nonce is there but the 16-byte tag cannot be complete, so these count
  // as failed authentication.
  for (std::size_t n : {12u, 20u, 27u}) {
    EXPECT_EQ(decrypt(kKey, std::vector<std::uint8_t>(n, 1), kAAD).error(), ErrOpen) << n;
  }
  std::vector<std::uint8_t> badKey(31, 1);
  auto sealed = encrypt(badKey, Bytes("v"), kAAD);
  ASSERT_FALSE(sealed.ok());
  EXPECT_EQ(sealed.error().message(), "crypto/aes: invalid key size 31");
  // 40 bytes are enough for a nonce and a tag, so the length of the value is not what makes this
  // fail; the 31-byte key is.
  EXPECT_FALSE(decrypt(badKey, std::vector<std::uint8_t>(40, 1), kAAD).ok());
}

// GoogleTest builds a new fixture for each test, so recorded calls and measurements start empty.
// Envelopes from Make share the same fakes, which is how a test sees what they did.
struct EnvelopeFixture : ::testing::Test {
  Envelope Make(const std::string& configuredKey) {
    return Envelope(loader, "us-west-2", configuredKey, nullptr, statter);
  }
  // Must stay above loader, whose initializer takes this pointer; members are initialized in the
  // order of declaration.
  std::shared_ptr<FakeKMS> kms = std::make_shared<FakeKMS>();
  std::shared_ptr<FakeKMSLoader> loader = std::make_shared<FakeKMSLoader>(kms);
  std::shared_ptr<RecordingStatter> statter = std::make_shared<RecordingStatter>();
  envelopeiface::EncryptionContext ctxt{{"name", "team/db"}, {"updated_at", "1700000000"}};
};

// The key may be configured by ARN, id or alias: values are always authenticated with the ARN
// that is stored beside them (KMS's KeyId), so every configuration can read what it wrote.
TEST_F(EnvelopeFixture, SealsAndOpensWhateverNamesTheKey) {
  for (const char* configured :
       {FakeKMS::kKeyARN, FakeKMS::kKeyId, FakeKMS::kAliasName, FakeKMS::kAliasARN}) {
    Envelope e = Make(configured);
    auto sealed = e.Seal(ctxt, Bytes("hunter2"));
    ASSERT_OK(sealed);
    // The request carries the key name just as configured, while the stored KeyARN checked below
    // is the full ARN from the KMS answer.
    EXPECT_EQ(kms->generate_calls.back().KeyId, configured);
    EXPECT_EQ(kms->generate_calls.back().KeySpec, "AES_256");
    EXPECT_EQ(kms->generate_calls.back().EncryptionContext,
              aws::kms::EncryptionContextType(ctxt.begin(), ctxt.end()));
    EXPECT_EQ(sealed->DataKey.KeyARN, FakeKMS::kKeyARN);
    EXPECT_EQ(sealed->DataKey.Region, "us-west-2");
    // "hunter2" has 7 bytes, and the nonce and tag add 28, giving 35.
    EXPECT_EQ(sealed->Ciphertext.size(), 7u + 28u);

    // Anyone holding the data key reads it with AAD = the stored ARN.
    SecureBytes dataKey = kms->DataKeyOf(sealed->DataKey.Value);
    auto direct = decrypt(dataKey, sealed->Ciphertext, FakeKMS::kKeyARN);
    ASSERT_OK(direct) << configured;

    auto opened = e.Open(sealed->DataKey, sealed->Ciphertext, ctxt);
    ASSERT_OK(opened) << configured;
    EXPECT_EQ(std::string(opened->begin(), opened->end()), "hunter2");
    // Decrypt names no key: the encrypted data key is enough for KMS to find it, so the configured
    // name plays no part in opening.
    EXPECT_TRUE(kms->decrypt_calls.back().KeyId.empty());
  }
}

TEST_F(EnvelopeFixture, TwoSealsUseTwoDataKeys) {
  Envelope e = Make(FakeKMS::kKeyARN);
  auto a = e.Seal(ctxt, Bytes("x"));
  auto b = e.Seal(ctxt, Bytes("x"));
  ASSERT_OK(a);
  ASSERT_OK(b);
  // The encrypted data keys are compared here; the fake gives each generated key a new handle, so
  // equal values would mean that a key was reused.
  EXPECT_NE(a->DataKey.Value, b->DataKey.Value);
  EXPECT_NE(a->Ciphertext, b->Ciphertext);
}

TEST_F(EnvelopeFixture, OtherContextCannotDecryptTheDataKey) {
  Envelope e = Make(FakeKMS::kKeyARN);
  auto sealed = e.Seal(ctxt, Bytes("v"));
  ASSERT_OK(sealed);
  // Each context differs from the sealed one in a single field, first the name and then the
  // timestamp, to show that both are bound to the data key.
  for (auto other :
       {envelopeiface::EncryptionContext{{"name", "team/other"}, {"updated_at", "1700000000"}},
        envelopeiface::EncryptionContext{{"name", "team/db"}, {"updated_at", "1700000001"}}}) {
    auto opened = e.Open(sealed->DataKey, sealed->Ciphertext, other);
    ASSERT_FALSE(opened.ok());
    // The caller sees this general message instead of the InvalidCiphertextException that the fake
    // returns.
    EXPECT_EQ(opened.error().message(), "unable to decrypt data key");
  }
}

TEST_F(EnvelopeFixture, TamperedValueOrStoredArnFailsTheCipher) {
  Envelope e = Make(FakeKMS::kKeyARN);
  auto sealed = e.Seal(ctxt, Bytes("value"));
  ASSERT_OK(sealed);
  auto tampered = sealed->Ciphertext;
  // The last byte belongs to the tag, so the ciphertext proper is left unchanged.
  tampered.back() ^= 0x80;
  EXPECT_EQ(e.Open(sealed->DataKey, tampered, ctxt).error(), ErrOpen);

  EncryptedDataKey relabelled = sealed->DataKey;
  // KMS still returns the right data key, since the decrypt request does not carry this ARN. Only
  // the additional data differs, so the failure comes from the cipher, even though the alias names
  // the same key.
  relabelled.KeyARN = FakeKMS::kAliasName;
  EXPECT_EQ(e.Open(relabelled, sealed->Ciphertext, ctxt).error(), ErrOpen);
}

TEST_F(EnvelopeFixture, KmsErrorsPassThroughAndAreMeasured) {
  Envelope e = Make(FakeKMS::kKeyARN);
  // The fake returns this error once and then clears it, so the next Seal succeeds and supplies a
  // valid envelope for the Open below.
  kms->fail_next = Error::AWSService("DisabledException", "key is disabled", 400, "r1");
  auto sealed = e.Seal(ctxt, Bytes("v"));
  ASSERT_FALSE(sealed.ok());
  EXPECT_EQ(sealed.error().code(), "DisabledException");

  auto good = e.Seal(ctxt, Bytes("v"));
  ASSERT_OK(good);
  kms->fail_next = Error::AWSService("AccessDeniedException", "no", 400, "r2");
  auto opened = e.Open(good->DataKey, good->Ciphertext, ctxt);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().code(), "AccessDeniedException");

  auto m = statter->Snapshot();
  // One entry for each KMS call, failed ones included: the refused seal, the good seal and the
  // refused open, in that order.
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].name, "GenerateDataKey");
  EXPECT_TRUE(m[0].failed);
  EXPECT_EQ(m[1].name, "GenerateDataKey");
  EXPECT_FALSE(m[1].failed);
  EXPECT_EQ(m[2].name, "Decrypt");
  EXPECT_TRUE(m[2].failed);
  ASSERT_EQ(m[2].dimensions.size(), 1u);
  EXPECT_EQ(m[2].dimensions[0].Name, "KMSKeyARN");
  EXPECT_EQ(m[2].dimensions[0].Value, FakeKMS::kKeyARN);
}

TEST_F(EnvelopeFixture, OpensWithTheClientOfTheStoredRegion) {
  Envelope e = Make(FakeKMS::kKeyARN);
  auto sealed = e.Seal(ctxt, Bytes("v"));
  ASSERT_OK(sealed);
  EncryptedDataKey k = sealed->DataKey;
  // The fake loader gives the same client for every region, so opening still works and only the
  // recorded region shows which one was asked for.
  k.Region = "eu-west-1";
  ASSERT_OK(e.Open(k, sealed->Ciphertext, ctxt));
  // The exact list also shows that sealing and opening each ask the loader once.
  EXPECT_EQ(loader->regions, (std::vector<std::string>{"us-west-2", "eu-west-1"}));
}

}  // namespace
}  // namespace brimhaven::envelope
