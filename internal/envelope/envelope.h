#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "internal/envelope/aes_gcm.h"
#include "internal/envelope/encrypted_data_key.h"
#include "internal/envelope/envelopeiface/enveloper.h"
#include "internal/envelope/kms_client_loader.h"
#include "internal/stat/statiface/api.h"
#include "logging/logger.h"

namespace brimhaven::envelope {

// Envelope encryption with KMS data keys: each seal asks KMS for a fresh AES-256 data key bound
// to the encryption context, seals the value locally with AES-256-GCM and keeps only the data
// key as KMS encrypted it. Holds only its configuration, so any number of seals and opens may
// run at once. Data keys are wiped as soon as they have been used.
//
// The additional authenticated data of a sealed value is the ARN under which its data key is
// stored: the KeyId that KMS reports at sealing, which is also what opening uses. (The key may
// be configured by alias or id; KMS always answers with the full ARN.)
class Envelope final : public envelopeiface::Enveloper {
 public:
  // `kmsRegion` and `kmsKeyARN` name the key new data keys are made under; `kmsKeyARN` may be a
  // key ARN, key id, alias name or alias ARN. `statter` records the KMS calls ("GenerateDataKey",
  // "Decrypt"); null records nothing. `logger` may be null.
  Envelope(std::shared_ptr<KMSClientLoader> clientLoader, std::string kmsRegion,
           std::string kmsKeyARN, logging::LoggerPtr logger, statiface::APIPtr statter);

  Result<SecureBytes> Open(const EncryptedDataKey& dataKey,
                           std::span<const std::uint8_t> ciphertext,
                           const envelopeiface::EncryptionContext& ctxt) override;
  Result<envelopeiface::Sealed> Seal(const envelopeiface::EncryptionContext& ctxt,
                                     std::span<const std::uint8_t> plaintext) override;

  const std::string& KMSRegion() const { return kms_region_; }
  const std::string& KMSKeyARN() const { return kms_key_arn_; }

 private:
  // The encryption context in the form the KMS client takes.
  static aws::kms::EncryptionContextType context(const envelopeiface::EncryptionContext& ctxt);
  Error measured(const char* name, const std::string& keyARN, const std::function<Error()>& op);

  std::shared_ptr<KMSClientLoader> clientLoader_;
  std::string kms_region_;
  std::string kms_key_arn_;
  logging::LoggerPtr Logger_;
  statiface::APIPtr statter_;
};

// The text of an Open failure whose data key KMS refused (damaged blob, other context).
extern const char kUnableToDecryptDataKey[];

}  // namespace brimhaven::envelope
