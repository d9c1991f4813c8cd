/*
 * Builds a connection in layers, each stream taking over the one below it, from the socket up to
 * the TLS session with the host. Open runs the steps in order and stops at the first error, which
 * drops whatever was built so far. The handshakes with an https proxy and with the host share the
 * one TLS context that Tls makes on first use.
 */
#include "aws/http/connector.h"

#include "aws/http/ca_bundle.h"
#include "aws/http/proxy_tunnel.h"
#include "aws/http/socket.h"
#include "aws/http/tls_stream.h"

namespace brimhaven::aws::http {

// Keeps a reference, so the options must outlive the connector.
Connector::Connector(const TransportOptions& options) : options_(options) {}

Result<std::shared_ptr<TlsContext>> Connector::Tls() {
  // A failure is stored like a success and not retried: after an unreadable bundle, later calls
  // get the same error. Nothing writes tls_ afterwards, so it is read without a lock.
  std::call_once(tls_once_, [this] {
    Result<TrustStore::Ptr> trust = options_.trust_store
                                        ? Result<TrustStore::Ptr>(options_.trust_store)
                                        : ConfiguredTrustStore();
    if (!trust.ok()) {
      tls_ = trust.error();
      return;
    }
    auto made = TlsContext::New(*trust, options_.tls_groups);
    if (!made.ok()) {
      tls_ = made.error();
      return;
    }
    tls_ = std::shared_ptr<TlsContext>(std::move(made).value());
  });
  return tls_;
}

Result<std::unique_ptr<Stream>> Connector::Handshake(std::unique_ptr<Stream> lower,
                                                     const std::string& host, int port,
                                                     const IoLimits& limits) {
  auto tls = Tls();
  if (!tls.ok()) return tls.error();
  // A copy, so the extra limit ends with this handshake: with an https proxy and an https host,
  // each handshake gets its own, while both stay under the caller's limits.
  IoLimits handshake = limits;
  if (options_.tls_handshake_timeout.count() > 0) {
    handshake.AddLimit(options_.tls_handshake_timeout, "TLS handshake timed out");
  }
  auto stream = TlsStream::Handshake(*tls, std::move(lower), host, port, handshake);
  if (!stream.ok()) return stream.error();
  return std::unique_ptr<Stream>(std::move(stream).value());
}

Result<std::unique_ptr<Stream>> Connector::OpenTunnel(std::unique_ptr<Stream> proxy,
                                                      const Route& route, const IoLimits& limits) {
  auto request = ConnectRequest(route.host, route.port, *route.proxy);
  if (!request.ok()) return request.error();
  if (Error err = proxy->Write(*request, limits); !err.ok()) return err;
  TunnelReader reader(route.host, route.port);
  char buffer[4096];
  while (!reader.done()) {
    auto got = proxy->Read(buffer, sizeof(buffer), limits);
    if (!got.ok()) return got.error();
    if (*got == 0) {
      if (Error err = reader.PeerClosed(); !err.ok()) return err;
      break;
    }
    auto used = reader.Feed(std::string_view(buffer, *got));
    if (!used.ok()) return used.error();
    // Nothing comes through a tunnel before our TLS handshake starts it.
    if (reader.done() && *used != *got) {
      // If 120 bytes arrive and the answer ends at 100, the other 20 exist only in this local
      // buffer, and a TLS layer reading from the stream would miss them.
      return Error::Network("the proxy sent data into the tunnel before it was used");
    }
  }
  return proxy;
}

Result<std::unique_ptr<Stream>> Connector::Open(const Route& route, const IoLimits& limits) {
  Socket::Options socket_options;
  socket_options.keepalive = options_.tcp_keepalive;
  const std::string& host = route.proxy ? route.proxy->host : route.host;
  const int port = route.proxy ? route.proxy->port : route.port;
  auto socket = Socket::Connect(host, port, limits, socket_options);
  if (!socket.ok()) {
    if (!route.proxy) return socket.error();
    return Error::Wrap(socket.error(),
                       "proxy " + route.proxy->Address() + ": " + socket.error().message());
  }
  std::unique_ptr<Stream> stream = std::move(socket).value();
  if (route.proxy && route.proxy->scheme == "https") {
    auto secured = Handshake(std::move(stream), route.proxy->host, route.proxy->port, limits);
    if (!secured.ok()) {
      return Error::Wrap(secured.error(),
                         "proxy " + route.proxy->Address() + ": " + secured.error().message());
    }
    stream = std::move(secured).value();
  }
  // Comes after the TLS handshake with the proxy, so an https proxy receives the CONNECT request
  // encrypted.
  if (route.tunnel()) {
    auto tunnel = OpenTunnel(std::move(stream), route, limits);
    if (!tunnel.ok()) return tunnel.error();
    stream = std::move(tunnel).value();
  }
  // An https host behind a proxy gets a handshake under its own name, not the proxy's.
  if (route.scheme == "https") return Handshake(std::move(stream), route.host, route.port, limits);
  return stream;
}

}  // namespace brimhaven::aws::http
