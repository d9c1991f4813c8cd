#pragma once

#include <memory>
#include <string>

#include "aws/http/bundle_index.h"
#include "core/result.h"

typedef struct x509_store_st X509_STORE;

namespace brimhaven::aws::http {

// The certificates that TLS peers are verified against. One store is loaded once and shared by
// every connection of every transport that holds it, so a process parses its trust anchors once,
// however many connections it opens. Immutable after loading; safe to share between threads.
class TrustStore {
 public:
  using Ptr = std::shared_ptr<const TrustStore>;

  // The system's trust anchors, loaded lazily: OpenSSL's hashed certificate directory
  // (SSL_CERT_DIR, else the built-in one), from which only the certificates a chain needs are
  // read, when first needed, and then kept. SSL_CERT_FILE, when set, is loaded as a whole; so is
  // OpenSSL's default bundle file when the directory does not exist.
  static Ptr System();
  // Every certificate of a PEM bundle, and nothing else; each is parsed only when a chain first
  // needs it (bundle_index.h). Fails, naming the file, when it cannot be read, holds a malformed
  // certificate or holds none.
  static Result<Ptr> FromBundle(const std::string& path);

  ~TrustStore();
  TrustStore(const TrustStore&) = delete;
  TrustStore& operator=(const TrustStore&) = delete;

  // Makes an OpenSSL context (an SSL_CTX*) verify peers against this store; false when it could
  // not.
  bool InstallInto(void* ssl_ctx) const;
  // The bundle file or certificate directory it was loaded from.
  const std::string& description() const { return description_; }

 private:
  TrustStore(X509_STORE* store, std::string description,
             std::unique_ptr<BundleIndex> index = nullptr);
  std::unique_ptr<BundleIndex> index_;  // outlives store_, which looks subjects up in it
  X509_STORE* store_;
  std::string description_;
};

}  // namespace brimhaven::aws::http
