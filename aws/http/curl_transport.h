#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "aws/http/tls_groups.h"
#include "aws/http/transport.h"
#include "aws/http/trust_store.h"

namespace brimhaven::aws::http {

struct CurlTransportOptions {
  // Time allowed to open a connection (TCP and TLS handshakes).
  std::chrono::milliseconds connect_timeout{10000};
  // Overall limit of one request, from the first byte sent to the last byte received, unless
  // Request::timeout sets its own. 0: no overall limit (long polls stay open as long as the
  // server keeps them).
  std::chrono::milliseconds timeout{0};
  // A transfer during which nothing arrives for this long fails with a timeout, whatever the
  // overall limit. Must exceed the longest server-side wait (SQS long polls: 20 s).
  std::chrono::milliseconds stall_timeout{60000};
  // Idle handles kept for reuse, each with its live connection to one host; past this many, the
  // least recently used one is closed.
  std::size_t max_idle_connections = 16;

  // Every request goes through this HTTP proxy (see CheckProxyUrl); HTTPS requests through a
  // CONNECT tunnel, with TLS verified end to end against the request's own host. The proxy
  // variables of the environment (no_proxy included) are then ignored. Empty: curl's proxy
  // variables.
  std::string proxy;
  // TCP keep-alive probes once a connection has been idle this long, then at this interval.
  // 0: no keep-alive probes.
  std::chrono::seconds tcp_keepalive{0};
  // A connection idle for longer than this is closed instead of reused. 0: curl's default.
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

// The libcurl transport. Keeps a pool of handles so that connections are reused per host
// (HTTP/1.1 keep-alive: a request gets a handle that holds a connection to its host when one is
// idle; a handle serves one host, so requests to different hosts never compete for handles); shares
// TLS sessions between its connections, so a further connection to a host resumes the session;
// verifies TLS peers against one trust store loaded once; honours the proxy variables the way curl
// does (http_proxy, https_proxy, no_proxy; uppercase HTTP_PROXY is ignored on purpose); never
// follows redirects; sends the path exactly as given. A request whose context is cancelled returns
// at once with the context's error. Network failures come back as Error::Network (timeouts with
// is_timeout()). Thread-safe.
class CurlTransport : public Transport {
 public:
  explicit CurlTransport(CurlTransportOptions options = {});
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  Result<Response> RoundTrip(const Request& request) override;

  // Starts opening a TCP connection to the host of `url` in the background, for a later request
  // to use (see preconnector.h); nothing is sent on it before then. Does nothing when a proxy is
  // configured. For hosts a command will certainly talk to.
  void Preconnect(const Url& url);

 private:
  struct Pool;
  CurlTransportOptions options_;
  std::unique_ptr<Pool> pool_;
};

// The process-wide transport with the default options, shared by every client that is not given
// its own. Never destroyed, so threads that still send requests at process exit stay safe.
TransportPtr DefaultTransport();

// CurlTransport::Preconnect when `transport` is a CurlTransport; otherwise nothing.
void Preconnect(const TransportPtr& transport, const Url& url);

}  // namespace brimhaven::aws::http
