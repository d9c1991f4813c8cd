/*
 * Serves HTTPS on loopback with a certificate chain generated afresh for each server. The
 * constructor makes a CA, an unrelated CA and a server certificate, writes both CAs as PEM files
 * for clients to trust, and then starts the listener. Each connection runs Serve on its own
 * thread, which answers requests with a fixed "ok" or, in tunnel mode, hands over to Tunnel to
 * relay bytes to a local port. The threads share the TLS context, the counters and, under
 * group_mutex_, the last group and CONNECT target.
 */
#include "tests/support/tls_test_server.h"

#include <csignal>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace brimhaven::testing {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("tls test server: ") + what);
}

Key NewKey() {
  Key key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  Check(key != nullptr, "EC key generation failed");
  return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  // The context lets OpenSSL resolve values that refer to the issuer or the subject.
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Check(ext != nullptr, "bad extension");
  // X509_add_ext stores a copy, so the original is freed here.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `subject`'s key, signed by `issuer_key` (self-signed when `issuer` is null).
Cert NewCert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, bool is_ca,
             long serial) {
  Cert cert(X509_new(), &X509_free);
  // The version field counts from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from one hour ago until two days from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // A self-signed certificate is its own signer. Its subject has to be filled in above, because it
  // is copied as the issuer name next.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (is_ca) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  }
  // Signing comes last because the signature covers every field set above; a later change would
  // invalidate it.
  Check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "signing failed");
  return cert;
}

std::string Pem(X509* cert) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  // The bytes belong to the BIO, so they are copied into the string before it is freed.
  return std::string(data, static_cast<size_t>(size));
}

}  // namespace

TlsTestServer::TlsTestServer() {
  // A client that goes away mid-handshake (one that refuses its own settings, say) must not end
  // the test program when the server writes to it: OpenSSL writes with plain write().
  static const bool kIgnoresSigpipe = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)kIgnoresSigpipe;
  Key ca_key = NewKey();
  // A name of its own for each server's CA, so that a bundle may trust several servers.
  static std::atomic<int> servers{0};
  const std::string ca_name = "tls test CA " + std::to_string(++servers);
  Cert ca = NewCert(ca_key.get(), ca_name.c_str(), nullptr, ca_key.get(), true, 1);
  Key other_key = NewKey();
  // Signs nothing but itself: a client that trusts only this CA must reject the server's
  // certificate.
  Cert other = NewCert(other_key.get(), "unrelated CA", nullptr, other_key.get(), true, 2);
  Key server_key = NewKey();
  Cert server = NewCert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), false, 3);
  ca_file_ = dir_.WriteFile("ca.pem", Pem(ca.get()));
  other_ca_file_ = dir_.WriteFile("other.pem", Pem(other.get()));

  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  Check(ctx != nullptr, "SSL_CTX_new failed");
  ctx_ = ctx;
  // The context takes its own references, so the local certificate and key can go when the
  // constructor returns.
  Check(SSL_CTX_use_certificate(ctx, server.get()) == 1 &&
            SSL_CTX_use_PrivateKey(ctx, server_key.get()) == 1,
        "cannot use the server certificate");

  // Started last, since a connection may arrive at once and Serve needs the finished context.
  listener_ = std::make_unique<LoopbackListener>([this](int fd, int) { Serve(fd); });
}

TlsTestServer::~TlsTestServer() {
  // Joins the serving threads first, as they create their SSL objects from the context freed next.
  listener_->Stop();
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string TlsTestServer::url() const {
  return "https://127.0.0.1:" + std::to_string(listener_->port());
}

std::string TlsTestServer::last_group() const {
  MutexLock lock(group_mutex_);
  return last_group_;
}

// Changes the shared context, so it affects connections whose SSL object is created afterwards,
// not those already open.
void TlsTestServer::OnlyGroups(const std::string& groups) {
  Check(SSL_CTX_set1_groups_list(static_cast<SSL_CTX*>(ctx_), groups.c_str()) == 1,
        "the server refuses the groups");
}

std::string TlsTestServer::last_connect() const {
  MutexLock lock(group_mutex_);
  return last_connect_;
}

void TlsTestServer::Tunnel(void* opaque, std::string head) {
  SSL* ssl = static_cast<SSL*>(opaque);
  // "CONNECT host:port HTTP/1.1"; only the port counts: the target is on this machine.
  const std::size_t space = head.find(' ');
  const std::string target = head.substr(space + 1, head.find(' ', space + 1) - space - 1);
  {
    MutexLock lock(group_mutex_);
    last_connect_ = target;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port =
      htons(static_cast<std::uint16_t>(std::stoi(target.substr(target.rfind(':') + 1))));
  int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (upstream < 0 ||
      ::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    const char refused[] = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
    // The size minus one leaves out the string's terminating zero byte, here and in the other
    // fixed replies.
    SSL_write(ssl, refused, sizeof(refused) - 1);
    if (upstream >= 0) ::close(upstream);
    return;
  }
  const char open[] = "HTTP/1.1 200 Connection established\r\n\r\n";
  if (SSL_write(ssl, open, sizeof(open) - 1) <= 0) {
    ::close(upstream);
    return;
  }
  const int client = SSL_get_fd(ssl);
  char buffer[16384];
  for (;;) {
    // Bytes that OpenSSL has already decrypted no longer show up in poll on the socket. Waiting
    // while some are pending could hang, so they are read first.
    if (SSL_pending(ssl) == 0) {
      pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
      if (::poll(fds, 2, -1) <= 0) break;
      if (fds[1].revents != 0) {
        ssize_t n = ::read(upstream, buffer, sizeof(buffer));
        if (n <= 0 || SSL_write(ssl, buffer, static_cast<int>(n)) <= 0) break;
        // Goes back to poll, because the client may have sent nothing and SSL_read would then
        // block while the upstream still has data.
        continue;
      }
    }
    int n = SSL_read(ssl, buffer, sizeof(buffer));
    // A short write to the upstream ends the tunnel just like an error or the end of the client's
    // stream.
    if (n <= 0 || ::write(upstream, buffer, static_cast<std::size_t>(n)) != n) break;
  }
  ::close(upstream);
}

void TlsTestServer::Serve(int fd) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  // SSL_free does not close a descriptor set this way; the listener closes it after Serve returns.
  SSL_set_fd(ssl, fd);
  // A failed handshake skips the counters and the request loop. A resumed session counts both as a
  // handshake and as resumed.
  if (SSL_accept(ssl) == 1) {
    ++handshakes_;
    if (SSL_session_reused(ssl)) ++resumed_;
    if (const char* group = SSL_group_to_name(ssl, SSL_get_negotiated_group(ssl))) {
      MutexLock lock(group_mutex_);
      last_group_ = group;
    }
    std::string buffer;
    char chunk[16384];
    for (;;) {
      // A request head may arrive in pieces, or several in one read. Whatever follows the blank
      // line stays in the buffer for the next pass.
      size_t end = buffer.find("\r\n\r\n");
      if (end == std::string::npos) {
        int n = SSL_read(ssl, chunk, sizeof(chunk));
        if (n <= 0) break;
        buffer.append(chunk, static_cast<size_t>(n));
        continue;
      }
      // A tunnel takes over the rest of the connection, and its CONNECT is not counted in
      // requests_.
      if (tunnels_) {
        Tunnel(ssl, buffer.substr(0, end));
        break;
      }
      // Requests here carry no body.
      buffer.erase(0, end + 4);
      // Counted before the reply goes out, so a client that has its answer already finds the
      // request in the count.
      ++requests_;
      const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
      if (SSL_write(ssl, reply, sizeof(reply) - 1) <= 0) break;
    }
  }
  SSL_free(ssl);
}

}  // namespace brimhaven::testing
