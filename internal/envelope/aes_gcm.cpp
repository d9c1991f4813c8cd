/*
 * Seals and opens byte strings with AES-GCM through OpenSSL's EVP interface; the key's length
 * picks AES-128, AES-192 or AES-256. A sealed value is laid out as nonce, encrypted body, tag, so
 * it carries all that opening needs except the key and the additional data. Both directions set up
 * a context for the key and nonce, feed the additional data, then the body, and finish with the
 * tag; OpenSSL needs that order. Threads share just the fetched ciphers and a fork counter, while
 * nonces come from a pool that each thread owns.
 */
#include "internal/envelope/aes_gcm.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <pthread.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/format.h"

namespace brimhaven::envelope {

// One text for a tag that does not match, whether the key, the additional data or the bytes are
// wrong, so a caller cannot tell which it was.
const Error ErrOpen = Error::New("cipher: message authentication failed");

namespace {

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// The provider's GCM implementation for a key length, fetched once. OpenSSL would otherwise
// look the algorithm up again on every initialisation. The fetched objects live for the whole
// process on purpose: they are immutable and background threads may still seal at exit.
const EVP_CIPHER* CipherFor(std::size_t key_size) {
  // The first call fetches all three, whatever its key size; initialisation of function statics is
  // thread-safe, so no lock is needed.
  static const EVP_CIPHER* const aes128 = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
  static const EVP_CIPHER* const aes192 = EVP_CIPHER_fetch(nullptr, "AES-192-GCM", nullptr);
  static const EVP_CIPHER* const aes256 = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  switch (key_size) {
    case 16:
      return aes128;
    case 24:
      return aes192;
    case 32:
      return aes256;
    default:
      return nullptr;
  }
}

// Reports the oldest entry of this thread's OpenSSL error queue, then empties the queue so that
// leftovers are not blamed for a later failure.
Error OpenSSLError(std::string_view what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  char buffer[256] = {0};
  if (code != 0) ERR_error_string_n(code, buffer, sizeof(buffer));
  return Errorf("cipher: %s failed: %s", what, code != 0 ? buffer : "unknown error");
}

Result<CipherCtx> NewContext(std::span<const std::uint8_t> key, const std::uint8_t* nonce,
                             bool seal) {
  const EVP_CIPHER* cipher = CipherFor(key.size());
  if (cipher == nullptr) return Errorf("crypto/aes: invalid key size %d", key.size());
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return OpenSSLError("context allocation");
  // The default GCM nonce length is the standard 12 bytes, so no IV-length control is needed.
  int ok = seal ? EVP_EncryptInit_ex2(ctx.get(), cipher, key.data(), nonce, nullptr)
                : EVP_DecryptInit_ex2(ctx.get(), cipher, key.data(), nonce, nullptr);
  if (ok != 1) return OpenSSLError("initialisation");
  return ctx;
}

// EVP takes lengths as int, so a larger size_t would be mangled by the casts in encrypt and
// decrypt.
bool FitsInt(std::size_t n) { return n <= static_cast<std::size_t>(INT_MAX); }

// Nonces come from a per-thread pool refilled from the secure random source in blocks: each
// call to the source costs as much as sealing a small value, whatever its size. A forked child
// drops what its parent had drawn (the fork generation changes), so no two processes hand out
// the same nonce.
std::atomic<std::uint64_t> fork_generation{0};

// Runs in the child right after a fork. It does no more than bump an atomic, since locks held by
// the parent's other threads could never be released there.
void CountFork() { fork_generation.fetch_add(1, std::memory_order_relaxed); }

// Hands out the buffer from front to back, with `used_` counting the bytes already spent. It
// starts out equal to the buffer's size, so the first Take refills.
class NoncePool {
 public:
  ~NoncePool() { OPENSSL_cleanse(buffer_.data(), buffer_.size()); }

  bool Take(std::uint8_t* out) {
    static std::once_flag registered;
    // Registered before the first draw, so that a fork is counted from the moment any pool holds
    // bytes.
    std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, CountFork); });
    std::uint64_t generation = fork_generation.load(std::memory_order_relaxed);
    // With 12-byte nonces the buffer is 3072 bytes: after 256 of them used_ is 3072, and 3072 + 12
    // no longer fits. A forked child inherits the parent's unspent bytes but sees a higher
    // generation, so it refills at once.
    if (used_ + kNonceSize > buffer_.size() || generation != generation_) {
      // On failure used_ and generation_ stay as they were, so the next call tries the refill
      // again instead of handing out stale bytes.
      if (RAND_bytes(buffer_.data(), static_cast<int>(buffer_.size())) != 1) return false;
      used_ = 0;
      generation_ = generation;
    }
    std::memcpy(out, buffer_.data() + used_, kNonceSize);
    OPENSSL_cleanse(buffer_.data() + used_, kNonceSize);
    used_ += kNonceSize;
    return true;
  }

 private:
  std::array<std::uint8_t, kNonceSize * 256> buffer_{};
  std::size_t used_ = buffer_.size();
  std::uint64_t generation_ = 0;
};

bool RandomNonce(std::uint8_t* out) {
  thread_local NoncePool pool;
  return pool.Take(out);
}

}  // namespace

Result<std::vector<std::uint8_t>> encrypt(std::span<const std::uint8_t> key,
                                          std::span<const std::uint8_t> plaintext,
                                          std::string_view data) {
  // Checked before the nonce is drawn, so a bad key length uses up no randomness.
  if (CipherFor(key.size()) == nullptr)
    return Errorf("crypto/aes: invalid key size %d", key.size());
  if (!FitsInt(plaintext.size()) || !FitsInt(data.size())) {
    return Error::New("cipher: message too large for GCM");
  }
  std::vector<std::uint8_t> out(plaintext.size() + kSealOverhead);
  // The nonce is written straight into the front of the output, and the context reads it from
  // there.
  std::uint8_t* nonce = out.data();
  if (!RandomNonce(nonce)) return OpenSSLError("reading random nonce");
  auto ctx = NewContext(key, nonce, /*seal=*/true);
  if (!ctx.ok()) return ctx.error();

  int len = 0;
  // A null output pointer tells EVP that this is additional data: covered by the tag but not
  // encrypted, and due before any of the body.
  if (!data.empty() && EVP_EncryptUpdate(ctx->get(), nullptr, &len,
                                         reinterpret_cast<const unsigned char*>(data.data()),
                                         static_cast<int>(data.size())) != 1) {
    return OpenSSLError("additional data");
  }
  std::uint8_t* body = out.data() + kNonceSize;
  int written = 0;
  // An empty plaintext skips this step and still yields a nonce and a tag.
  if (!plaintext.empty()) {
    if (EVP_EncryptUpdate(ctx->get(), body, &len, plaintext.data(),
                          static_cast<int>(plaintext.size())) != 1) {
      return OpenSSLError("encryption");
    }
    written = len;
  }
  // GCM has no padding, so this adds no bytes; it completes the tag, which can be read only
  // afterwards.
  if (EVP_EncryptFinal_ex(ctx->get(), body + written, &len) != 1) {
    return OpenSSLError("encryption");
  }
  std::uint8_t* tag = out.data() + kNonceSize + plaintext.size();
  if (EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) != 1) {
    return OpenSSLError("tag");
  }
  return out;
}

Result<SecureBytes> decrypt(std::span<const std::uint8_t> key,
                            std::span<const std::uint8_t> ciphertext, std::string_view data) {
  if (CipherFor(key.size()) == nullptr)
    return Errorf("crypto/aes: invalid key size %d", key.size());
  if (ciphertext.size() < kNonceSize) return Error::New("malformed ciphertext");
  // Long enough for a nonce but not for a tag as well. This check also keeps the subtraction for
  // body_size from wrapping around.
  if (ciphertext.size() < kSealOverhead) return ErrOpen;
  if (!FitsInt(ciphertext.size()) || !FitsInt(data.size())) return ErrOpen;

  const std::uint8_t* nonce = ciphertext.data();
  std::size_t body_size = ciphertext.size() - kSealOverhead;
  const std::uint8_t* body = ciphertext.data() + kNonceSize;
  const std::uint8_t* tag = body + body_size;

  auto ctx = NewContext(key, nonce, /*seal=*/false);
  if (!ctx.ok()) return ctx.error();

  int len = 0;
  if (!data.empty() && EVP_DecryptUpdate(ctx->get(), nullptr, &len,
                                         reinterpret_cast<const unsigned char*>(data.data()),
                                         static_cast<int>(data.size())) != 1) {
    return OpenSSLError("additional data");
  }
  SecureBytes out(body_size);
  int written = 0;
  if (body_size > 0) {
    // What lands in `out` is unverified until the final step succeeds, so it must not be used or
    // returned before then.
    if (EVP_DecryptUpdate(ctx->get(), out.data(), &len, body, static_cast<int>(body_size)) != 1) {
      return ErrOpen;
    }
    written = len;
  }
  // The expected tag must be set before the final call, which compares it with the computed one.
  // The const_cast is there because the control takes a non-const pointer; setting a tag only
  // reads from it.
  if (EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                          const_cast<std::uint8_t*>(tag)) != 1) {
    return OpenSSLError("tag");
  }
  if (EVP_DecryptFinal_ex(ctx->get(), out.data() + written, &len) != 1) {
    ERR_clear_error();
    // SecureBytes wipes the unauthenticated plaintext when `out` goes away.
    return ErrOpen;
  }
  return out;
}

}  // namespace brimhaven::envelope
