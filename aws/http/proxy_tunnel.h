#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "aws/http/http1_response.h"
#include "aws/http/proxy_choice.h"
#include "core/error.h"
#include "core/result.h"

namespace brimhaven::aws::http {

// The CONNECT request that asks `proxy` for a tunnel to host:port ("CONNECT host:443 HTTP/1.1",
// a Host field with the same authority, IPv6 literals in brackets, and Proxy-Authorization
// Basic when the proxy has credentials). Fails for a host with spaces or control characters or
// a port outside 1-65535.
Result<std::string> ConnectRequest(std::string_view host, int port, const ProxyServer& proxy);

// Reads the proxy's answer to a CONNECT request; does no I/O itself. Used as
// Http1ResponseReader is: Feed the bytes as they arrive until done(); the bytes beyond what it
// used are the first bytes of the tunnel. A 2xx answer opens the tunnel; any other is the error
// `proxy refused the tunnel to HOST:PORT: 407 Proxy Authentication Required` (status and reason
// as the proxy sent them, the reason cut to 128 bytes and without control characters; the
// connection is then of no further use). Errors are Error::Network (the request never reached
// its host) and never carry the proxy's credentials.
class TunnelReader {
 public:
  TunnelReader(std::string_view host, int port);

  Result<std::size_t> Feed(std::string_view bytes);
  // The proxy closed the connection: always an error unless the tunnel was already open.
  Error PeerClosed();
  // The proxy answered 2xx: the tunnel is open.
  bool done() const { return done_; }

 private:
  Error Refusal() const;

  std::string authority_;
  Http1ResponseReader reader_;
  bool done_ = false;
};

}  // namespace brimhaven::aws::http
