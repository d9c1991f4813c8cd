/*
 * Turns a secret's plaintext into ciphertext with a sealed data key, and back again, through the
 * enveloper. Both directions change the caller's Secret in place and run inside a measurement
 * tagged with its name. Both also hand the enveloper the secret's encryption context, so changing
 * how that context is built affects records already stored.
 */
#include "core/secure_bytes.h"
#include "manager/manager_impl.h"

namespace brimhaven::manager {

namespace {
// Opening always goes to this region, whatever region the configured key names: records do
// not store a region.
constexpr const char* kDecryptRegion = "us-west-2";
}  // namespace

// Requires a non-null secret. If the enveloper fails, the plaintext and any earlier key and
// ciphertext stay as they were, but Timestamp has already run.
Error ManagerImpl::Seal(Secret* secret) {
  return measured("secret.Seal", {statiface::Dimension{"SecretName", secret->Name}},
                  [&]() -> Error {
                    secret->Timestamp();
                    auto ctxt = secret->EncryptionContext();
                    auto sealed = enveloper_->Seal(ctxt, secret->Plaintext);
                    if (!sealed.ok()) return sealed.error();
                    secret->key_ = std::move(sealed->DataKey.Value);
                    secret->ciphertext_ = std::move(sealed->Ciphertext);
                    // Wiping has to come first: clear only resets the size and leaves the old
                    // bytes in the buffer.
                    Wipe(secret->Plaintext);
                    secret->Plaintext.clear();
                    secret->Plaintext.shrink_to_fit();
                    secret->KeyARN = std::move(sealed->DataKey.KeyARN);
                    return Error();
                  });
}

// Null counts as success, so Get and GetVersion can pass on a lookup that found nothing without
// checking it first.
Error ManagerImpl::Decrypt(Secret* secret) {
  if (secret == nullptr) return Error();
  return measured("secret.Decrypt", {statiface::Dimension{"SecretName", secret->Name}},
                  [&]() -> Error {
                    envelope::EncryptedDataKey dataKey;
                    dataKey.KeyARN = secret->KeyARN;
                    dataKey.Region = kDecryptRegion;
                    // Copied rather than moved, so the record keeps its sealed form after being
                    // opened.
                    dataKey.Value = secret->key_;
                    auto plaintext =
                        enveloper_->Open(dataKey, secret->ciphertext_, secret->EncryptionContext());
                    // Done before the result is checked, so a failed open leaves an empty
                    // plaintext, not a stale one.
                    Wipe(secret->Plaintext);
                    secret->Plaintext.clear();
                    if (!plaintext.ok()) return plaintext.error();
                    secret->Plaintext = std::move(*plaintext);
                    return Error();
                  });
}

}  // namespace brimhaven::manager
