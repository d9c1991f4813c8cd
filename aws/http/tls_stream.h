#pragma once

#include <memory>
#include <string>

#include "aws/http/stream.h"
#include "aws/http/tls_context.h"

typedef struct ssl_st SSL;

namespace brimhaven::aws::http {

// TLS over another stream (a TCP socket, or a TLS connection to a proxy that carries a tunnel):
// OpenSSL reads and writes through the stream beneath with the limits of the operation at hand,
// so timeouts, stalls and cancellation work the same at every layer.
class TlsStream : public Stream {
 public:
  // The handshake with `host` (port `port`), over `lower`: SNI for a name, and the peer's
  // certificate verified for that name or IP address against the context's trust store.
  static Result<std::unique_ptr<TlsStream>> Handshake(std::shared_ptr<TlsContext> context,
                                                      std::unique_ptr<Stream> lower,
                                                      const std::string& host, int port,
                                                      const IoLimits& limits);
  ~TlsStream() override;
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  Result<std::size_t> Read(char* data, std::size_t size, const IoLimits& limits) override;
  Error Write(std::string_view data, const IoLimits& limits) override;
  bool Reusable() override;

  // Whether this connection resumed an earlier session.
  bool resumed() const;
  // For the context's session callback.
  void RememberSession(SSL_SESSION* session);

 private:
  struct Bio;
  TlsStream(std::shared_ptr<TlsContext> context, std::unique_ptr<Stream> lower, std::string peer);
  // The error of a failed SSL_* call that returned `result`.
  Error Failure(int result, const char* doing);

  std::shared_ptr<TlsContext> context_;
  std::unique_ptr<Stream> lower_;
  std::string peer_;
  SSL* ssl_ = nullptr;
  // Set around each SSL_* call, for the stream beneath.
  const IoLimits* limits_ = nullptr;
  Error lower_error_;
  bool lower_closed_ = false;
};

}  // namespace brimhaven::aws::http
