#pragma once

#include <map>
#include <memory>
#include <string>

#include "aws/http/trust_store.h"
#include "core/result.h"
#include "core/thread_safety.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_session_st SSL_SESSION;

namespace brimhaven::aws::http {

// The TLS settings every connection of one transport shares: peers verified against one trust
// store, TLS 1.2 at least, the key exchange groups in our order, and the client's session cache,
// so that a further connection to a peer resumes the session of an earlier one instead of a
// full handshake. Thread-safe.
class TlsContext {
 public:
  // Fails when OpenSSL refuses the groups (an unknown name) or cannot make a context.
  static Result<std::unique_ptr<TlsContext>> New(TrustStore::Ptr trust, const std::string& groups);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  SSL_CTX* get() const { return ctx_; }

  // The latest session of `peer` ("host:port"), with a reference for the caller; null when none.
  SSL_SESSION* SessionFor(const std::string& peer);
  // Keeps `session` (whose reference it takes) as the one to resume with `peer`.
  void Remember(const std::string& peer, SSL_SESSION* session);

 private:
  TlsContext(SSL_CTX* ctx, TrustStore::Ptr trust) : ctx_(ctx), trust_(std::move(trust)) {}

  SSL_CTX* ctx_;
  TrustStore::Ptr trust_;  // the store the context verifies against stays alive with it
  Mutex mutex_;
  std::map<std::string, SSL_SESSION*> sessions_ BRIMHAVEN_GUARDED_BY(mutex_);
};

}  // namespace brimhaven::aws::http
