#pragma once

#include <string>

#include "aws/http/transport.h"
#include "core/result.h"

namespace brimhaven::aws::http {

// How the request line names its target.
struct Http1RequestForm {
  // Absolute form ("GET http://host:8080/p?q HTTP/1.1"): an http:// request handed to an HTTP
  // proxy that forwards it. Otherwise origin form ("GET /p?q HTTP/1.1"): straight to the host,
  // or inside a CONNECT tunnel.
  bool absolute = false;
  // The Proxy-Authorization value sent with an absolute-form request (ProxyServer::Authorization);
  // empty: none. Never sent in origin form, where it would reach the host itself.
  std::string proxy_authorization;
};

// The head of `request` as HTTP/1.1 puts it on the wire: the request line, the header fields and
// the blank line. The body follows it as it stands (request.body), framed by Content-Length.
//
// Fields are written in the caller's order, with these exceptions:
// - Host first when the caller gave none: the URL's authority, with the port only when it is not
//   the scheme's default and IPv6 literals in brackets;
// - the caller's Content-Length, Transfer-Encoding and Expect are dropped: the length is always
//   the body's own (a wrong one would desynchronise the connection), and nothing waits for
//   100 Continue; in absolute form the caller's Proxy-Authorization too (the proxy's
//   credentials are `form`'s);
// - Content-Length last: the body's size when there is a body, or 0 for a method that carries
//   one (POST, PUT, PATCH, ...) with an empty body; none for GET, HEAD, DELETE and OPTIONS
//   without a body;
// - an empty value is written as "Name:".
// A method that is not an HTTP token, a field name that is not a token, a value with CR, LF or
// NUL, or a path or query with spaces or control characters is refused: such text would let a
// caller's data start a header or a request of its own.
Result<std::string> Http1RequestHead(const Request& request, const Http1RequestForm& form = {});

}  // namespace brimhaven::aws::http
