// Envelope sealing with KMS taken out of the picture: a fake KMS that hands out one fixed data
// key, so the figures are the local work (data-key handling, AES-256-GCM, allocations).
//
//   build/bench/envelope_bench
//   openssl speed -evp aes-256-gcm     (the floor for the large-value throughput)

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "internal/envelope/aes_gcm.h"
#include "internal/envelope/envelope.h"

namespace brimhaven::envelope {
namespace {

constexpr const char* kKeyARN =
    "arn:aws:kms:us-west-2:123456789012:key/0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

class FixedKeyKMS final : public aws::kms::API, public KMSClientLoader {
 public:
  // Parentheses matter for the blob: they make 184 bytes of 0x2a, where braces would make a
  // two-element vector. The key is 32 bytes, the length AES-256 needs.
  FixedKeyKMS() : key_(32, 0x17), blob_(184, 0x2a) {}
  Result<aws::kms::GenerateDataKeyOutput> GenerateDataKey(const aws::kms::GenerateDataKeyInput&,
                                                          const closer::ContextPtr&) override {
    aws::kms::GenerateDataKeyOutput out;
    out.Plaintext = key_;
    out.CiphertextBlob = blob_;
    out.KeyId = kKeyARN;
    return out;
  }
  // Ignores the blob it is given and returns the same key as GenerateDataKey, which is what lets
  // Open undo any Seal made through this object.
  Result<aws::kms::DecryptOutput> Decrypt(const aws::kms::DecryptInput&,
                                          const closer::ContextPtr&) override {
    aws::kms::DecryptOutput out;
    out.Plaintext = key_;
    out.KeyId = kKeyARN;
    return out;
  }
  Result<std::shared_ptr<aws::kms::API>> KMS(const std::string&) override { return self; }

  // Set by the creator before KMS is first called, since KMS hands out this pointer. It makes the
  // object own itself until it is reset.
  std::shared_ptr<aws::kms::API> self;

 private:
  SecureBytes key_;
  std::vector<std::uint8_t> blob_;
};

void BM_SealOpen(benchmark::State& state) {
  auto kms = std::make_shared<FixedKeyKMS>();
  kms->self = kms;
  Envelope envelope(kms, "us-west-2", kKeyARN, nullptr, nullptr);
  envelopeiface::EncryptionContext ctxt{{"name", "team/service/db"}, {"updated_at", "1700000000"}};
  std::vector<std::uint8_t> plaintext(static_cast<std::size_t>(state.range(0)), 0x61);
  for (auto _ : state) {
    auto sealed = envelope.Seal(ctxt, plaintext);
    auto opened = envelope.Open(sealed->DataKey, sealed->Ciphertext, ctxt);
    benchmark::DoNotOptimize(opened->data());
  }
  // Breaks the ownership cycle; otherwise each run of the benchmark would leak its KMS object.
  kms->self.reset();
  // Counts the plaintext once per iteration, though it is both sealed and opened: 4096 bytes count
  // as 4096, not 8192.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SealOpen)->Arg(4096)->Arg(64);

void BM_AesGcmSeal(benchmark::State& state) {
  std::vector<std::uint8_t> key(32, 0x17);
  std::vector<std::uint8_t> plaintext(static_cast<std::size_t>(state.range(0)), 0x61);
  for (auto _ : state) {
    auto sealed = encrypt(key, plaintext, kKeyARN);
    benchmark::DoNotOptimize(sealed->data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AesGcmSeal)->Arg(16)->Arg(1024)->Arg(4096)->Arg(16384)->Arg(1 << 20)->Arg(16 << 20);

void BM_AesGcmOpen(benchmark::State& state) {
  std::vector<std::uint8_t> key(32, 0x17);
  std::vector<std::uint8_t> plaintext(static_cast<std::size_t>(state.range(0)), 0x61);
  // Sealed once outside the loop, so only decrypt is timed.
  auto sealed = encrypt(key, plaintext, kKeyARN);
  for (auto _ : state) {
    auto opened = decrypt(key, *sealed, kKeyARN);
    benchmark::DoNotOptimize(opened->data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AesGcmOpen)->Arg(4096)->Arg(16384)->Arg(1 << 20)->Arg(16 << 20);

}  // namespace
}  // namespace brimhaven::envelope
