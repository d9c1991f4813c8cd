#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "aws/http/url.h"
#include "core/env.h"
#include "core/result.h"

namespace brimhaven::aws::http {

// An HTTP proxy, parsed from its address.
struct ProxyServer {
  std::string scheme;    // "http" or "https" (TLS to the proxy itself)
  std::string host;      // lowercase; IPv6 literals without brackets
  int port = 0;          // always set: 1080 for http://, 443 for https:// when the address has none
  std::string user;      // percent-decoded; empty: no credentials
  std::string password;  // percent-decoded

  bool has_credentials() const { return !user.empty() || !password.empty(); }
  // "Basic <base64 of user:password>" for Proxy-Authorization; empty without credentials.
  std::string Authorization() const;
  // "scheme://host:port", without the credentials: fit for messages.
  std::string Address() const;
};

// Parses a proxy address as the proxy option or a proxy variable gives it: an optional scheme
// ("http://", "https://"; none means http://), optional credentials "user[:password]@"
// (percent-encoded), a host (IPv6 in brackets), an optional port, and nothing after the
// authority but "/". Other schemes (socks, ...) are refused. The error reads
// `invalid proxy URL "<address>": <reason>`, with the password shown as "xxxxx".
Result<ProxyServer> ParseProxyServer(std::string_view address);

// Whether a no_proxy value exempts `host` (as a URL carries it: lowercase, IPv6 without
// brackets) from the proxy. The value "*" (exactly that) exempts every host; any other value is
// a list of entries separated by commas, each trimmed of spaces and tabs:
// - an IPv4 or IPv6 address matches that address, and one with "/bits" (CIDR) every address
//   whose first bits are the same; addresses match only hosts that are addresses, and IPv6
//   entries are written without brackets;
// - any other entry is a name: it matches the host itself and every name under it ("example.com"
//   matches "example.com" and "www.example.com", not "myexample.com"); a leading dot changes
//   nothing (".example.com" is the same entry), a trailing dot on either side is dropped, and
//   case does not matter.
// Entries that fit none of these (an address with bad bits, a "*" in a list, "*.example.com", a
// name with a port) match nothing. These are libcurl's rules as its 7.88 release applied them,
// except that "/0" matches every address of its family where libcurl matched none.
bool NoProxyMatches(std::string_view no_proxy, std::string_view host);

// The proxy a request to `target` goes through, or nullopt for a direct connection.
// - `configured` (the transport's proxy option) not empty: that proxy for every request,
//   whatever no_proxy says.
// - Otherwise the process's variables, read through `env`: for http:// targets `http_proxy`
//   (lowercase only: HTTP_PROXY is ignored on purpose, since CGI servers set it from a request's
//   "Proxy:" header), for https:// targets `https_proxy` then `HTTPS_PROXY`; when that gives
//   nothing, `all_proxy` then `ALL_PROXY`. A variable set to "" counts as unset. The target's
//   host is exempt when `no_proxy` (else `NO_PROXY`) matches it (NoProxyMatches), in which
//   case the proxy variables are not even parsed.
// A proxy address that does not parse is an error (ParseProxyServer's text, naming the
// variable it came from), never a silent direct connection; a path after a variable's authority
// is ignored, as libcurl ignored it.
Result<std::optional<ProxyServer>> ChooseProxy(const Url& target, std::string_view configured,
                                               const os::Env& env);

}  // namespace brimhaven::aws::http
