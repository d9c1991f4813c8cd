/*
 * Builds the CONNECT request for a proxy and reads the proxy's answer to it. The caller sends the
 * text from ConnectRequest, then passes what arrives to TunnelReader::Feed, or reports a close
 * with PeerClosed. A status from 200 to 299 opens the tunnel; any other becomes an error naming
 * the target and the status.
 */
#include "aws/http/proxy_tunnel.h"

#include "aws/http/http_syntax.h"
#include "core/format.h"

namespace brimhaven::aws::http {

namespace {

// Brackets keep an IPv6 address apart from the port: "::1" and 443 give "[::1]:443".
std::string TunnelAuthority(std::string_view host, int port) {
  std::string shown =
      host.find(':') != std::string_view::npos ? "[" + std::string(host) + "]" : std::string(host);
  return shown + ":" + std::to_string(port);
}

// These characters could change the meaning of the request line. A colon is allowed, since IPv6
// hosts come without brackets.
bool IsAuthorityText(std::string_view text) {
  return !HasControlOrSpace(text) && text.find_first_of("/@[]") == std::string_view::npos;
}

// What the proxy wrote in its reason phrase, cut to a length fit for a message and without
// control characters that would garble a terminal or a log line.
std::string ShownReason(std::string_view reason) {
  constexpr std::size_t kMax = 128;
  std::string out(reason.substr(0, kMax));
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7f) c = '?';
  }
  if (reason.size() > kMax) out += "...";
  return out;
}

}  // namespace

Result<std::string> ConnectRequest(std::string_view host, int port, const ProxyServer& proxy) {
  if (host.empty() || !IsAuthorityText(host)) return Errorf("invalid tunnel host %q", host);
  if (port <= 0 || port > 65535) return Errorf("invalid tunnel port %d", port);
  const std::string authority = TunnelAuthority(host, port);
  std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (proxy.has_credentials()) {
    const std::string authorization = proxy.Authorization();
    if (!IsFieldValueText(authorization)) {
      return Errorf("invalid proxy credentials");
    }
    request += "Proxy-Authorization: " + authorization + "\r\n";
  }
  request += "\r\n";
  return request;
}

TunnelReader::TunnelReader(std::string_view host, int port)
    : authority_(TunnelAuthority(host, port)), reader_("CONNECT") {}

Error TunnelReader::Refusal() const {
  const Response& answer = reader_.response();
  std::string status = std::to_string(answer.status);
  if (!reader_.reason().empty()) status += " " + ShownReason(reader_.reason());
  return Error::Network(Sprintf("proxy refused the tunnel to %s: %s", authority_, status));
}

// Returns how many of the bytes were used. Once the tunnel is open it uses none, so later bytes
// stay with the caller.
Result<std::size_t> TunnelReader::Feed(std::string_view bytes) {
  if (done_) return std::size_t{0};
  auto used = reader_.Feed(bytes);
  if (!used.ok()) {
    // With the headers read, the proxy's status explains more than the error in what followed.
    if (reader_.headers_done()) return Refusal();
    return Wrapf(used.error(), "proxy's answer to CONNECT %s: %s", authority_, used.error());
  }
  if (!reader_.headers_done()) return used;
  // A refusal's body (an HTML page, usually) adds nothing to the status line.
  if (reader_.response().status < 200 || reader_.response().status >= 300) return Refusal();
  done_ = true;
  return used;
}

// A close after the tunnel opened is no error here; after a refusal it repeats that refusal.
Error TunnelReader::PeerClosed() {
  if (done_) return Error();
  if (reader_.headers_done()) return Refusal();
  Error err = reader_.PeerClosed();
  return Wrapf(err, "proxy's answer to CONNECT %s: %s", authority_, err);
}

}  // namespace brimhaven::aws::http
