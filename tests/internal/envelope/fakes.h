#pragma once

// Fakes of the KMS API and the metric recorder, shared by the envelope and manager tests.

#include <openssl/rand.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "aws/services/kms/client.h"
#include "internal/envelope/kms_client_loader.h"
#include "internal/stat/statiface/api.h"

namespace brimhaven::testing {

// An in-memory KMS with one key. Data keys are random; the ciphertext blob is an opaque handle
// bound to the encryption context, so a different context fails as KMS does. The key may be
// named by its ARN, id, alias name or alias ARN; answers always carry the full key ARN.
class FakeKMS final : public aws::kms::API {
 public:
  static constexpr const char* kKeyId = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
  static constexpr const char* kKeyARN =
      "arn:aws:kms:us-west-2:123456789012:key/0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
  static constexpr const char* kAliasName = "alias/fake-key";
  static constexpr const char* kAliasARN = "arn:aws:kms:us-west-2:123456789012:alias/fake-key";

  Result<aws::kms::GenerateDataKeyOutput> GenerateDataKey(
      const aws::kms::GenerateDataKeyInput& input, const closer::ContextPtr&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    generate_calls.push_back(input);
    if (!fail_next.ok()) return std::exchange(fail_next, Error());
    if (!KnownKey(input.KeyId)) {
      return Error::AWSService("NotFoundException", "Invalid keyId " + input.KeyId, 400, "req");
    }
    if (input.KeySpec != "AES_256") return Error::New("fake KMS: unexpected key spec");
    aws::kms::GenerateDataKeyOutput out;
    out.Plaintext.resize(32);
    RAND_bytes(out.Plaintext.data(), 32);
    std::string handle = "blob-" + std::to_string(next_++);
    keys_[handle] = Stored{SecureBytes(out.Plaintext), input.EncryptionContext};
    out.CiphertextBlob = aws::ToBlob(handle);
    out.KeyId = kKeyARN;
    return out;
  }

  Result<aws::kms::DecryptOutput> Decrypt(const aws::kms::DecryptInput& input,
                                          const closer::ContextPtr&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    decrypt_calls.push_back(input);
    if (!fail_next.ok()) return std::exchange(fail_next, Error());
    auto it = keys_.find(aws::BlobToString(input.CiphertextBlob));
    if (it == keys_.end() || it->second.context != input.EncryptionContext) {
      return Error::AWSService("InvalidCiphertextException", "", 400, "req");
    }
    aws::kms::DecryptOutput out;
    out.KeyId = kKeyARN;
    out.Plaintext = it->second.key;
    return out;
  }

  // The data key behind a blob (to check the stored layout independently).
  SecureBytes DataKeyOf(const std::vector<std::uint8_t>& blob) {
    std::lock_guard<std::mutex> lock(mutex_);
    return keys_.at(aws::BlobToString(blob)).key;
  }

  std::vector<aws::kms::GenerateDataKeyInput> generate_calls;
  std::vector<aws::kms::DecryptInput> decrypt_calls;
  Error fail_next;  // returned (once) by the next call

 private:
  static bool KnownKey(const std::string& id) {
    return id == kKeyId || id == kKeyARN || id == kAliasName || id == kAliasARN;
  }
  struct Stored {
    SecureBytes key;
    aws::kms::EncryptionContextType context;
  };
  std::mutex mutex_;
  std::map<std::string, Stored> keys_;
  int next_ = 1;
};

// Hands out one KMS client for every region and records which regions were asked for.
class FakeKMSLoader final : public envelope::KMSClientLoader {
 public:
  explicit FakeKMSLoader(std::shared_ptr<aws::kms::API> kms) : kms_(std::move(kms)) {}
  Result<std::shared_ptr<aws::kms::API>> KMS(const std::string& region) override {
    std::lock_guard<std::mutex> lock(mutex_);
    regions.push_back(region);
    return kms_;
  }
  std::vector<std::string> regions;

 private:
  std::mutex mutex_;
  std::shared_ptr<aws::kms::API> kms_;
};

// Records every measured operation: name, dimensions and whether it failed.
class RecordingStatter final : public statiface::API {
 public:
  struct Measured {
    std::string name;
    std::vector<statiface::Dimension> dimensions;
    bool failed = false;
  };
  void Increment(const stat::Metric&) override {}
  void Measure(const stat::Metric&, double) override {}
  Error WithMeasuredResult(std::string_view metricName,
                           const std::vector<statiface::Dimension>& dimensions,
                           const std::function<Error()>& operation) override {
    Error err = operation();
    std::lock_guard<std::mutex> lock(mutex_);
    measured.push_back({std::string(metricName), dimensions, !err.ok()});
    return err;
  }
  std::vector<Measured> Snapshot() {
    std::lock_guard<std::mutex> lock(mutex_);
    return measured;
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& m : Snapshot()) names.push_back(m.name);
    return names;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    measured.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<Measured> measured;
};

}  // namespace brimhaven::testing
