#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "aws/http/tls_groups.h"
#include "aws/http/transport.h"
#include "aws/http/trust_store.h"

namespace brimhaven::aws::http {

struct TransportOptions {
  // Time allowed to open a connection (name lookup, TCP, a proxy's tunnel and TLS handshakes).
  std::chrono::milliseconds connect_timeout{10000};
  // Overall limit of one request, from the first byte sent to the last byte received, unless
  // Request::timeout sets its own. 0: no overall limit (long polls stay open as long as the
  // server keeps them).
  std::chrono::milliseconds timeout{0};
  // A request during which nothing arrives (or nothing can be sent) for this long fails with a
  // timeout, whatever the overall limit. Must exceed the longest server-side wait (SQS long
  // polls: 20 s). 0: no such limit.
  std::chrono::milliseconds stall_timeout{60000};
  // Idle connections kept for reuse, in all hosts; past this many, the least recently used one of
  // the host that holds the most is closed. Room for a burst of parallel reads (a connection each
  // to DynamoDB and KMS) beside one connection to each other host.
  std::size_t max_idle_connections = 64;

  // Every request goes through this HTTP proxy (see CheckProxyUrl); HTTPS requests through a
  // CONNECT tunnel, with TLS verified end to end against the request's own host. The proxy
  // variables of the environment (no_proxy included) are then ignored. Empty: the proxy
  // variables (http_proxy, https_proxy/HTTPS_PROXY, all_proxy/ALL_PROXY, no_proxy/NO_PROXY).
  std::string proxy;
  // TCP keep-alive probes once a connection has been idle this long, then at this interval.
  // 0: no keep-alive probes.
  std::chrono::seconds tcp_keepalive{0};
  // A connection idle for longer than this is closed instead of reused. 0: 118 seconds.
  std::chrono::seconds idle_connection_timeout{0};
  // A TLS handshake still unfinished this long after it began fails the request with a timeout
  // (through a proxy it begins once the CONNECT tunnel stands). The connect timeout bounds the
  // whole set-up, handshake included, either way. 0: only the connect timeout.
  std::chrono::milliseconds tls_handshake_timeout{0};
  // What TLS peers are verified against. Null: the process's configured store (AWS_CA_BUNDLE,
  // else ca_bundle of the active profile, else the system's; see ca_bundle.h). Loaded by the
  // first HTTPS request; when it cannot be loaded, every HTTPS request fails with the reason.
  TrustStore::Ptr trust_store;
  // The key exchange groups every TLS handshake offers, most preferred first (tls_groups.h).
  std::string tls_groups = std::string(kDefaultTlsGroups);
};

// HTTP/1.1 over TCP and TLS (OpenSSL), with connections kept alive per route and opened ahead
// of need. A request takes an idle connection to its host (or one being opened ahead for it) or
// opens one; it goes back to the pool after a complete answer that does not close it. A request
// that fails on a reused connection before any byte of its answer arrived (the server closed it
// while idle) is sent once more on a new connection. TLS sessions are resumed by further
// connections to a host; peers are verified against one trust store loaded once. Proxies are
// honoured as the proxy option and variables say (absolute form for http://, CONNECT tunnels for
// https://, https:// proxies over TLS of their own). Redirects are never followed; the path is
// sent exactly as given. A request whose context is cancelled returns at once with the context's
// error. Network failures come back as Error::Network (timeouts with is_timeout()). Thread-safe.
class HttpTransport : public Transport {
 public:
  explicit HttpTransport(TransportOptions options = {});
  // Stops the connections being opened ahead and closes every idle one.
  ~HttpTransport() override;
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  Result<Response> RoundTrip(const Request& request) override;

  // Starts opening a connection to the host of `url` in the background, TCP and TLS (through
  // the proxy the request would take), for a later request to use; nothing is sent on it before
  // then. For hosts a command will certainly talk to: each call opens one connection.
  void Preconnect(const Url& url);

  // Idle connections now, and connections being opened ahead (for tests).
  std::size_t idle_connections() const;
  std::size_t connections_opening() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The process-wide transport with the default options, shared by every client that is not given
// its own. Never destroyed, so threads that still send requests at process exit stay safe.
TransportPtr DefaultTransport();

// HttpTransport::Preconnect when `transport` is an HttpTransport; otherwise nothing.
void Preconnect(const TransportPtr& transport, const Url& url);

}  // namespace brimhaven::aws::http
