/*
 * Splits http and https addresses into their parts, puts them back together, and percent-encodes
 * text. Parse cuts from the outside in: scheme, authority, host and port, then path and query,
 * with the first broken rule returned as an error that quotes the input. Scheme and host are
 * lowercased, which lets DefaultPort and the scheme checks compare exact text.
 */
#include "aws/http/url.h"

#include <charconv>

#include "core/format.h"

namespace brimhaven::aws::http {

namespace {

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

int DefaultPort(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

// Bytes from 0x80 up pass. The loop variable is unsigned because, where char is signed, they would
// be negative and count as below 0x20.
bool HasControlOrSpace(std::string_view text) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

std::string Url::Authority() const {
  // A colon in the host marks an IPv6 literal, so the brackets Parse removed are put back: "::1"
  // with port 8080 gives "[::1]:8080".
  std::string out = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (port != 0 && port != DefaultPort(scheme)) out += ":" + std::to_string(port);
  return out;
}

std::string Url::ToString() const {
  std::string out = scheme + "://" + Authority() + (path.empty() ? "/" : path);
  if (!query.empty()) out += "?" + query;
  return out;
}

Result<Url> Url::Parse(std::string_view text) {
  auto fail = [&](std::string_view why) {
    return Errorf("invalid URL %q: %s", std::string(text), std::string(why));
  };
  auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return fail("missing scheme");
  Url url;
  url.scheme = LowerAscii(text.substr(0, scheme_end));
  if (url.scheme != "http" && url.scheme != "https") return fail("scheme must be http or https");
  std::string_view rest = text.substr(scheme_end + 3);
  auto authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view tail =
      authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  if (authority.find('@') != std::string_view::npos) return fail("user information not allowed");

  std::string_view host = authority;
  std::string_view port_text;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return fail("unterminated IPv6 address");
    // For "[::1]:8080", close is 4, so host is the three characters "::1" and after is ":8080".
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("unexpected text after IPv6 address");
      port_text = after.substr(1);
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
  }
  if (host.empty()) return fail("missing host");
  if (HasControlOrSpace(host)) return fail("invalid host");
  url.host = LowerAscii(host);
  // An empty port, as in "host:", is accepted and leaves port at 0, the scheme's default.
  if (!port_text.empty()) {
    int port = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (ec != std::errc() || end != port_text.data() + port_text.size() || port <= 0 ||
        port > 65535) {
      return fail("invalid port");
    }
    url.port = port;
  }

  // The fragment goes first, so its characters are not checked and a "?" inside it does not start
  // a query.
  if (auto hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);
  if (HasControlOrSpace(tail)) return fail("path or query contains spaces or control characters");
  auto question = tail.find('?');
  url.path = std::string(tail.substr(0, question));
  if (question != std::string_view::npos) url.query = std::string(tail.substr(question + 1));
  if (url.path.empty()) url.path = "/";
  return url;
}

// Encode raw text once only, because "%" is itself escaped: "%20" becomes "%2520". It works on
// bytes, so a two-byte UTF-8 character becomes two escapes; 0xC3 gives "%C3" from its high and low
// halves.
std::string UriEncode(std::string_view text, bool keep_slash) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved || (keep_slash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out;
}

}  // namespace brimhaven::aws::http
