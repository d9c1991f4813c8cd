#include "aws/http/tls_context.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "aws/http/tls_groups.h"
#include "aws/http/tls_stream.h"
#include "core/format.h"

namespace brimhaven::aws::http {

namespace {

// OpenSSL hands every new session here (in TLS 1.3 after the handshake, with the tickets);
// the connection it belongs to knows its peer and its context.
int OnNewSession(SSL* ssl, SSL_SESSION* session) {
  auto* stream = static_cast<TlsStream*>(SSL_get_ex_data(ssl, 0));
  if (!stream) return 0;
  stream->RememberSession(session);
  return 1;  // the reference is ours now
}

}  // namespace

Result<std::unique_ptr<TlsContext>> TlsContext::New(TrustStore::Ptr trust,
                                                    const std::string& groups) {
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return Errorf("cannot create a TLS context");
  std::unique_ptr<TlsContext> context(new TlsContext(ctx, trust));
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // Peers that end a connection without TLS's close_notify are common; every body we read has
  // its own length, so a cut-short answer is caught by the HTTP reader instead.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_COMPRESSION);
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx, &OnNewSession);
  if (!trust || !trust->InstallInto(ctx)) return Errorf("cannot install the TLS trust store");
  // Without our order the handshake would offer what the system's OpenSSL configuration puts
  // first, which may be a group that costs ten times the CPU.
  if (!InstallTlsGroups(ctx, groups)) {
    ERR_clear_error();
    return Errorf(
        "OpenSSL does not accept the TLS key exchange groups %q (set in "
        "BRIMHAVEN_TLS_GROUPS)",
        groups);
  }
  return context;
}

TlsContext::~TlsContext() {
  MutexLock lock(mutex_);  // nobody else can hold it now; the analysis wants it named
  for (auto& [peer, session] : sessions_) SSL_SESSION_free(session);
  SSL_CTX_free(ctx_);
}

SSL_SESSION* TlsContext::SessionFor(const std::string& peer) {
  MutexLock lock(mutex_);
  auto found = sessions_.find(peer);
  if (found == sessions_.end()) return nullptr;
  SSL_SESSION_up_ref(found->second);
  return found->second;
}

void TlsContext::Remember(const std::string& peer, SSL_SESSION* session) {
  SSL_SESSION* replaced = nullptr;
  {
    MutexLock lock(mutex_);
    SSL_SESSION*& slot = sessions_[peer];
    replaced = slot;
    slot = session;
  }
  if (replaced) SSL_SESSION_free(replaced);
}

}  // namespace brimhaven::aws::http
