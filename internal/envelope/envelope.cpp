/*
 * Seals values under one-time KMS data keys and opens them again. Seal gets a data key in plain
 * and encrypted form, encrypts locally with the plain one and returns the encrypted one beside the
 * ciphertext. Open goes the other way: KMS decrypts the stored key, which then decrypts the value.
 * The same encryption context and the same key ARN must be given on both sides, since KMS checks
 * the first and the local cipher's tag covers the second.
 */
#include "internal/envelope/envelope.h"

#include "core/format.h"
#include "logging/noop_logger.h"

namespace brimhaven::envelope {

const char kUnableToDecryptDataKey[] = "unable to decrypt data key";

namespace {
// KeySpec AES_256.
constexpr std::size_t kDataKeySize = 32;
}  // namespace

Envelope::Envelope(std::shared_ptr<KMSClientLoader> clientLoader, std::string kmsRegion,
                   std::string kmsKeyARN, logging::LoggerPtr logger, statiface::APIPtr statter)
    : clientLoader_(std::move(clientLoader)),
      kms_region_(std::move(kmsRegion)),
      kms_key_arn_(std::move(kmsKeyARN)),
      Logger_(logger ? std::move(logger) : logging::Noop()),
      statter_(std::move(statter)) {}

aws::kms::EncryptionContextType Envelope::context(const envelopeiface::EncryptionContext& ctxt) {
  return aws::kms::EncryptionContextType(ctxt.begin(), ctxt.end());
}

// Runs op once directly when there is no statter, otherwise through it. Since op can return only
// an Error, callers pass their real result out through a captured local.
Error Envelope::measured(const char* name, const std::string& keyARN,
                         const std::function<Error()>& op) {
  if (!statter_) return op();
  return statter_->WithMeasuredResult(name, {statiface::Dimension{"KMSKeyARN", keyARN}}, op);
}

Result<envelopeiface::Sealed> Envelope::Seal(const envelopeiface::EncryptionContext& ctxt,
                                             std::span<const std::uint8_t> plaintext) {
  aws::kms::GenerateDataKeyOutput generated;
  Error err = measured("GenerateDataKey", kms_key_arn_, [&]() -> Error {
    auto kms = clientLoader_->KMS(kms_region_);
    if (!kms.ok()) return kms.error();
    aws::kms::GenerateDataKeyInput input;
    input.KeyId = kms_key_arn_;
    input.KeySpec = "AES_256";
    input.EncryptionContext = context(ctxt);
    auto out = (*kms)->GenerateDataKey(input, closer::Background());
    if (!out.ok()) return out.error();
    generated = std::move(*out);
    // The key is used for the value at once and never seen again: a short one would seal
    // under a weaker cipher, or not at all, with nothing stored to tell.
    if (generated.Plaintext.size() != kDataKeySize) {
      return Errorf("kms GenerateDataKey: malformed response: the data key holds %d bytes, not %d",
                    generated.Plaintext.size(), kDataKeySize);
    }
    return Error();
  });
  if (!err.ok()) return err;

  // Authenticate with the ARN that is stored beside the value and that opening will use.
  auto ciphertext = encrypt(generated.Plaintext, plaintext, generated.KeyId);
  // Wiped before the result is checked, so a failed encrypt does not skip it.
  Wipe(generated.Plaintext);
  if (!ciphertext.ok()) return ciphertext.error();

  envelopeiface::Sealed sealed;
  // Moved only now because encrypt above still needed KeyId as its additional data.
  sealed.DataKey.KeyARN = std::move(generated.KeyId);
  // Open picks its KMS client from this stored region, so a value stays readable by an Envelope
  // configured for another one.
  sealed.DataKey.Region = kms_region_;
  sealed.DataKey.Value = std::move(generated.CiphertextBlob);
  // A 5-byte plaintext is stored as 33 bytes: 12 of nonce, 5 of ciphertext and 16 of tag.
  sealed.Ciphertext = std::move(*ciphertext);
  return sealed;
}

Result<SecureBytes> Envelope::Open(const EncryptedDataKey& dataKey,
                                   std::span<const std::uint8_t> ciphertext,
                                   const envelopeiface::EncryptionContext& ctxt) {
  SecureBytes key;
  // Measured under the ARN stored with the value, which may differ from the key configured for
  // sealing.
  Error err = measured("Decrypt", dataKey.KeyARN, [&]() -> Error {
    auto kms = clientLoader_->KMS(dataKey.Region);
    if (!kms.ok()) return kms.error();
    aws::kms::DecryptInput input;
    input.CiphertextBlob = dataKey.Value;
    input.EncryptionContext = context(ctxt);
    auto out = (*kms)->Decrypt(input, closer::Background());
    if (!out.ok()) return out.error();
    key = std::move(out->Plaintext);
    return Error();
  });
  if (!err.ok()) {
    // Only this KMS refusal becomes the fixed text; other errors, such as a failure to get a
    // client, go back unchanged.
    if (err.IsAWSService() && err.code() == "InvalidCiphertextException") {
      return Error::New(kUnableToDecryptDataKey);
    }
    return err;
  }
  // A stored ARN that differs from the one used at sealing fails the tag check, even with the
  // right data key.
  auto plaintext = decrypt(key, ciphertext, dataKey.KeyARN);
  Wipe(key);
  return plaintext;
}

}  // namespace brimhaven::envelope
