#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "aws/http/transport.h"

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
  // Idle connections (with their handles) kept for reuse.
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
};

// The libcurl transport. Keeps a pool of handles so that connections to the same host are
// reused (HTTP/1.1 keep-alive); verifies TLS peers; honours the proxy variables the way curl
// does (http_proxy, https_proxy, no_proxy; uppercase HTTP_PROXY is ignored on purpose);
// never follows redirects; sends the path exactly as given. A request whose context is
// cancelled returns at once with the context's error. Network failures come back as
// Error::Network (timeouts with is_timeout()). Thread-safe.
class CurlTransport : public Transport {
 public:
  explicit CurlTransport(CurlTransportOptions options = {});
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  Result<Response> RoundTrip(const Request& request) override;

 private:
  struct Pool;
  CurlTransportOptions options_;
  std::unique_ptr<Pool> pool_;
};

// The process-wide transport with the default options, shared by every client that is not given
// its own. Never destroyed, so threads that still send requests at process exit stay safe.
TransportPtr DefaultTransport();

}  // namespace brimhaven::aws::http
