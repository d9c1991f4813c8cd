#include "aws/http/tls_stream.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <climits>
#include <mutex>

#include "core/format.h"

namespace brimhaven::aws::http {

namespace {

bool IsIpLiteral(const std::string& host) {
  unsigned char buffer[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// The reason of OpenSSL's latest error on this thread, and the queue emptied.
std::string TakeOpenSSLReason() {
  unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return "";
  const char* reason = ERR_reason_error_string(code);
  if (reason) return reason;
  char text[256];
  ERR_error_string_n(code, text, sizeof(text));
  return text;
}

// SSL_set_tlsext_host_name, whose macro casts in the old style.
bool SetServerName(SSL* ssl, const std::string& host) {
  return SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                  const_cast<char*>(host.c_str())) == 1;
}

}  // namespace

// The BIO through which OpenSSL reaches the stream beneath. Made once for the process and never
// freed: every connection's BIO refers to it.
struct TlsStream::Bio {
  static BIO_METHOD* Method() {
    static BIO_METHOD* method = [] {
      BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "stream");
      BIO_meth_set_read(made, &Read);
      BIO_meth_set_write(made, &Write);
      BIO_meth_set_ctrl(made, &Control);
      BIO_meth_set_create(made, [](BIO* bio) {
        BIO_set_init(bio, 1);
        return 1;
      });
      return made;
    }();
    return method;
  }

  static int Read(BIO* bio, char* data, int size) {
    auto* self = static_cast<TlsStream*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    if (size <= 0) return 0;
    auto got = self->lower_->Read(data, static_cast<std::size_t>(size), *self->limits_);
    if (!got.ok()) {
      if (self->limits_->probe && got.error().is_timeout()) {
        BIO_set_retry_read(bio);  // nothing there yet: OpenSSL keeps its state
      } else {
        self->lower_error_ = got.error();
      }
      return -1;
    }
    if (*got == 0) self->lower_closed_ = true;
    return static_cast<int>(*got);
  }

  static int Write(BIO* bio, const char* data, int size) {
    auto* self = static_cast<TlsStream*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    if (size <= 0) return 0;
    Error err =
        self->lower_->Write(std::string_view(data, static_cast<std::size_t>(size)), *self->limits_);
    if (!err.ok()) {
      self->lower_error_ = err;
      return -1;
    }
    return size;
  }

  static long Control(BIO* bio, int command, long, void*) {
    auto* self = static_cast<TlsStream*>(BIO_get_data(bio));
    switch (command) {
      case BIO_CTRL_FLUSH:
        return 1;
      case BIO_CTRL_EOF:
        return self && self->lower_closed_ ? 1 : 0;
      default:
        return 0;
    }
  }
};

TlsStream::TlsStream(std::shared_ptr<TlsContext> context, std::unique_ptr<Stream> lower,
                     std::string peer)
    : context_(std::move(context)), lower_(std::move(lower)), peer_(std::move(peer)) {}

TlsStream::~TlsStream() {
  if (!ssl_) return;
  // Closed without a close_notify (nothing may wait here), yet not as a failure: OpenSSL would
  // otherwise mark the connection's session as not resumable, and the next connection to the
  // peer would need a full handshake.
  if (SSL_is_init_finished(ssl_)) SSL_set_shutdown(ssl_, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
  SSL_free(ssl_);
}

Result<std::unique_ptr<TlsStream>> TlsStream::Handshake(std::shared_ptr<TlsContext> context,
                                                        std::unique_ptr<Stream> lower,
                                                        const std::string& host, int port,
                                                        const IoLimits& limits) {
  ERR_clear_error();
  SSL* ssl = SSL_new(context->get());
  BIO* bio = ssl ? BIO_new(Bio::Method()) : nullptr;
  if (!bio) {
    if (ssl) SSL_free(ssl);
    return Error::Network("cannot set up TLS: " + TakeOpenSSLReason());
  }
  std::unique_ptr<TlsStream> stream(
      new TlsStream(std::move(context), std::move(lower), host + ":" + std::to_string(port)));
  stream->ssl_ = ssl;
  BIO_set_data(bio, stream.get());
  SSL_set_bio(ssl, bio, bio);
  SSL_set_ex_data(ssl, 0, stream.get());

  // A certificate is checked for the name asked for; an IP address goes without SNI (no server
  // name) and is matched against the certificate's IP addresses.
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  bool named = !IsIpLiteral(host);
  bool set = named ? SetServerName(ssl, host) && SSL_set1_host(ssl, host.c_str()) == 1
                   : X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
  if (!set) return Error::Network(Sprintf("TLS connect error (cannot verify host %s)", host));
  if (SSL_SESSION* session = stream->context_->SessionFor(stream->peer_)) {
    SSL_set_session(ssl, session);
    SSL_SESSION_free(session);
  }

  stream->limits_ = &limits;
  int result = SSL_connect(ssl);
  stream->limits_ = nullptr;
  if (result != 1) return stream->Failure(result, "connect");
  return stream;
}

Error TlsStream::Failure(int result, const char* doing) {
  int code = SSL_get_error(ssl_, result);
  std::string reason = TakeOpenSSLReason();
  if (!lower_error_.ok()) {
    Error err = std::exchange(lower_error_, Error());
    return err;
  }
  long verified = SSL_get_verify_result(ssl_);
  if (std::string_view(doing) == "connect" && verified != X509_V_OK) {
    return Error::Network(
        Sprintf("TLS peer certificate was not OK (%s)", X509_verify_cert_error_string(verified)));
  }
  if (reason.empty()) {
    reason = lower_closed_ || code == SSL_ERROR_ZERO_RETURN ? "connection closed by the peer"
                                                            : Sprintf("error %d", code);
  }
  return Error::Network(Sprintf("TLS %s error (%s)", doing, reason));
}

Result<std::size_t> TlsStream::Read(char* data, std::size_t size, const IoLimits& limits) {
  ERR_clear_error();
  limits_ = &limits;
  int n = SSL_read(ssl_, data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
  limits_ = nullptr;
  if (n > 0) return static_cast<std::size_t>(n);
  int code = SSL_get_error(ssl_, n);
  if (code == SSL_ERROR_ZERO_RETURN || (code == SSL_ERROR_SYSCALL && lower_error_.ok()) ||
      (lower_closed_ && lower_error_.ok())) {
    ERR_clear_error();
    return std::size_t{0};
  }
  if (code == SSL_ERROR_WANT_READ && limits.probe) {
    ERR_clear_error();
    return Error::Network("nothing to read yet", /*timeout=*/true);
  }
  return Failure(n, "read");
}

Error TlsStream::Write(std::string_view data, const IoLimits& limits) {
  while (!data.empty()) {
    ERR_clear_error();
    limits_ = &limits;
    int n =
        SSL_write(ssl_, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), INT_MAX)));
    limits_ = nullptr;
    if (n <= 0) return Failure(n, "write");
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return Error();
}

bool TlsStream::Reusable() {
  if (SSL_pending(ssl_) > 0) return false;
  // What the peer sent on its own since (session tickets) is taken in; anything else, or an
  // end, means the connection cannot carry a request.
  IoLimits now;
  now.probe = true;
  now.AddLimit(std::chrono::milliseconds(0), "probe");
  // Records may still be arriving (a ticket sent right after the handshake): each round takes
  // in what is there, until nothing more is waiting underneath.
  for (int round = 0; round < 8; ++round) {
    char byte;
    auto got = Read(&byte, 1, now);
    // Application data nobody asked for, or the end of the connection: it cannot serve.
    if (got.ok() || !got.error().is_timeout()) return false;
    if (lower_->Reusable()) return true;
  }
  return false;
}

bool TlsStream::resumed() const { return SSL_session_reused(ssl_) == 1; }

void TlsStream::RememberSession(SSL_SESSION* session) { context_->Remember(peer_, session); }

}  // namespace brimhaven::aws::http
