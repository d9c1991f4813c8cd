#pragma once

#include <memory>
#include <mutex>

#include "aws/http/http_transport.h"
#include "aws/http/io_limits.h"
#include "aws/http/route.h"
#include "aws/http/stream.h"
#include "aws/http/tls_context.h"

namespace brimhaven::aws::http {

// Opens the connections of one transport: TCP to the host or its proxy, TLS to an https://
// proxy, the CONNECT tunnel, and TLS to an https:// host (inside the tunnel when there is one).
// The TLS context (trust store, groups, session cache) is made by the first connection that
// needs it. Thread-safe.
class Connector {
 public:
  explicit Connector(const TransportOptions& options);

  // A connection for `route`, ready for its first request, within `limits` (which hold the
  // connect timeout); the TLS handshakes are bounded by tls_handshake_timeout besides.
  Result<std::unique_ptr<Stream>> Open(const Route& route, const IoLimits& limits);

  // The TLS context, made once; fails when the trust store cannot be loaded or OpenSSL refuses
  // the groups (plain errors: a setting to mend, not a network failure).
  Result<std::shared_ptr<TlsContext>> Tls();

 private:
  Result<std::unique_ptr<Stream>> Handshake(std::unique_ptr<Stream> lower, const std::string& host,
                                            int port, const IoLimits& limits);
  Result<std::unique_ptr<Stream>> OpenTunnel(std::unique_ptr<Stream> proxy, const Route& route,
                                             const IoLimits& limits);

  const TransportOptions& options_;
  std::once_flag tls_once_;
  Result<std::shared_ptr<TlsContext>> tls_{std::shared_ptr<TlsContext>()};  // set once
};

}  // namespace brimhaven::aws::http
