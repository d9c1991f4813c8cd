/*
 * Decides whether a request goes through a proxy and parses the address of that proxy. ChooseProxy
 * takes the configured address first, then the environment variables for the target's scheme, and
 * lets NoProxyMatches exempt the host before a variable is parsed. Both sources end in Parse,
 * which peels the address from the outside in: scheme, path, credentials, then host and port. No
 * state is kept between calls, so a changed environment can change the next choice.
 */
#include "aws/http/proxy_choice.h"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <initializer_list>

#include "aws/http/http_syntax.h"
#include "aws/http/proxy_url.h"
#include "core/base64.h"
#include "core/format.h"

namespace brimhaven::aws::http {

namespace {

bool IsSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// The underscore is let through as well; a percent sign or a non-ASCII byte is not, so a host is
// never percent-decoded.
bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// An IPv4 or IPv6 address in network order; `size` 4 or 16, 0 when the text is neither.
struct IpAddress {
  // An IPv4 address fills the first four bytes only.
  std::array<std::uint8_t, 16> bytes{};
  std::size_t size = 0;
};

// Size 0 is the one sign of failure. 45 characters is the longest text form of an IPv6 address,
// and the copy is there because inet_pton needs a terminated string.
IpAddress ParseIp(std::string_view text) {
  IpAddress ip;
  if (text.empty() || text.size() > 45) return ip;
  const std::string copy(text);
  if (inet_pton(AF_INET, copy.c_str(), ip.bytes.data()) == 1) {
    ip.size = 4;
  } else if (inet_pton(AF_INET6, copy.c_str(), ip.bytes.data()) == 1) {
    ip.size = 16;
  }
  return ip;
}

// Compares the first `bits` bits, a byte at a time. With 20 bits the masks are 0xff, 0xff and, for
// the 4 bits left, 0xf0. With 0 bits the loop does not run and every address matches. The caller
// keeps `bits` within the size of both addresses, which bounds the index.
bool SamePrefix(const IpAddress& a, const IpAddress& b, std::size_t bits) {
  for (std::size_t i = 0; bits > 0; ++i, bits = bits >= 8 ? bits - 8 : 0) {
    const auto mask = static_cast<std::uint8_t>(bits >= 8 ? 0xff : (0xff << (8 - bits)) & 0xff);
    if ((a.bytes[i] & mask) != (b.bytes[i] & mask)) return false;
  }
  return true;
}

// Whether one no_proxy entry that is an address (or a CIDR range) holds `host`. An entry that
// is not an address holds no address.
bool AddressEntryMatches(std::string_view entry, const IpAddress& host) {
  // Brackets are not asked for, but an address written as in a URL means the same.
  std::string unbracketed;
  // The entry must not be empty here; NoProxyMatches skips empty ones. Only the brackets go, and
  // what follows them stays: "[fd00::]/8" becomes "fd00::/8".
  if (entry.front() == '[') {
    const std::size_t close = entry.find(']');
    if (close == std::string_view::npos) return false;
    unbracketed = std::string(entry.substr(1, close - 1)) + std::string(entry.substr(close + 1));
    entry = unbracketed;
  }
  const std::size_t slash = entry.find('/');
  const IpAddress address = ParseIp(entry.substr(0, slash));
  // The host's size is 4 or 16 here, so this turns away both an entry that did not parse (size 0)
  // and one of the other address family.
  if (address.size != host.size) return false;
  std::size_t bits = address.size * 8;
  if (slash != std::string_view::npos) {
    std::string_view digits = entry.substr(slash + 1);
    // Three digits are enough for the largest prefix, 128, and keep the sum below from
    // overflowing.
    if (digits.empty() || digits.size() > 3) return false;
    std::size_t value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    if (value > bits) return false;
    bits = value;
  }
  return SamePrefix(address, host, bits);
}

std::string_view WithoutTrailingDot(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name;
}

bool NameEntryMatches(std::string_view entry, std::string_view host) {
  if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
  const std::string name = AsciiLowercase(WithoutTrailingDot(entry));
  if (name.empty()) return false;
  if (host == name) return true;
  return host.size() > name.size() && host.ends_with(name) &&
         host[host.size() - name.size() - 1] == '.';
}

// The texts of the reasons are those the proxy option's check gave before (the URL parser of
// libcurl's), for the same faults.
constexpr std::string_view kBadPort = "Port number was not a decimal number between 0 and 65535";

// How the part after the authority is taken: refused (an address given as an option), or
// ignored (a proxy variable, whose path libcurl never looked at).
enum class PathRule { kRefuse, kIgnore };

// `source` goes into the error right after the quoted address, so it is either empty or starts
// with a space, such as " in https_proxy". The address is shown only through RedactedProxyUrl,
// since it may hold a password.
Result<ProxyServer> Parse(std::string_view address, std::string_view source, PathRule path) {
  auto fail = [&](std::string_view why) {
    return Errorf("invalid proxy URL %q%s: %s", RedactedProxyUrl(address), std::string(source),
                  std::string(why));
  };
  if (address.empty()) return fail("empty address");
  ProxyServer proxy;
  proxy.scheme = "http";
  std::string_view rest = address;
  if (const std::size_t end = rest.find("://"); end != std::string_view::npos) {
    std::string_view scheme = rest.substr(0, end);
    bool is_scheme = !scheme.empty();
    for (char c : scheme) is_scheme = is_scheme && IsSchemeChar(c);
    // Text before "://" that cannot be a scheme is left in place and read as part of the
    // authority.
    if (is_scheme) {
      proxy.scheme = AsciiLowercase(scheme);
      if (proxy.scheme != "http" && proxy.scheme != "https") {
        return fail("scheme must be http or https");
      }
      rest.remove_prefix(end + 3);
    }
  }
  const std::size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  if (path == PathRule::kRefuse && authority_end != std::string_view::npos &&
      rest.substr(authority_end) != "/") {
    return fail("a proxy address has no path, query or fragment");
  }
  // The last "@" ends the credentials and the first ":" inside them ends the user, so a password
  // may hold both characters unencoded: "a:b@c:d@host" gives user "a" and password "b@c:d".
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    if (HasControlOrSpace(userinfo)) return fail("contains spaces or control characters");
    const std::size_t colon = userinfo.find(':');
    proxy.user = PercentDecoded(userinfo.substr(0, colon));
    if (colon != std::string_view::npos)
      proxy.password = PercentDecoded(userinfo.substr(colon + 1));
    // The check above saw the encoded text, where "%00" looks harmless; the NUL appears only after
    // decoding.
    if (proxy.user.find('\0') != std::string::npos ||
        proxy.password.find('\0') != std::string::npos) {
      return fail("the credentials contain a NUL byte");
    }
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  bool has_port = false;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail("Bad IPv6 address");
    host = authority.substr(1, close - 1);
    // An IPv4 address in brackets has size 4 and is refused as well.
    if (ParseIp(host).size != 16) return fail("Bad IPv6 address");
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("unexpected text after the IPv6 address");
      port = after.substr(1);
      has_port = true;
    }
  } else {
    if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
      has_port = true;
    }
    // The last colon was taken as the start of the port, so another one left in the host means a
    // bare IPv6 address: "::1" splits into ":" and "1".
    if (host.find(':') != std::string_view::npos) return fail("an IPv6 address needs brackets");
    for (char c : host) {
      if (!IsHostChar(c)) return fail("Bad hostname");
    }
  }
  if (host.empty()) return fail("No host part in the URL");
  proxy.host = AsciiLowercase(host);
  // libcurl's defaults: 1080 for an HTTP proxy (the SOCKS port, kept for all proxy kinds), 443
  // for an HTTPS one. "host:" with no digits is the default too.
  proxy.port = proxy.scheme == "https" ? 443 : 1080;
  if (has_port && !port.empty()) {
    int value = 0;
    for (char c : port) {
      // Testing the value before it grows keeps it at 655359 or less, well within an int, however
      // many digits follow. The last digit is not covered by this test, hence the one after the
      // loop.
      if (c < '0' || c > '9' || value > 65535) return fail(kBadPort);
      value = value * 10 + (c - '0');
    }
    if (value > 65535) return fail(kBadPort);
    if (value == 0) return fail("port 0 cannot be connected to");
    proxy.port = value;
  }
  return proxy;
}

// The first of `names` set to something other than "", with its name.
std::optional<std::pair<std::string, std::string>> FirstSet(
    const os::Env& env, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (auto value = env.Variable(name); value && !value->empty()) {
      return std::make_pair(std::string(name), std::move(*value));
    }
  }
  return std::nullopt;
}

}  // namespace

std::string ProxyServer::Authorization() const {
  if (!has_credentials()) return "";
  return "Basic " + Base64Encode(user + ":" + password);
}

std::string ProxyServer::Address() const {
  const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return scheme + "://" + shown + ":" + std::to_string(port);
}

Result<ProxyServer> ParseProxyServer(std::string_view address) {
  return Parse(address, "", PathRule::kRefuse);
}

bool NoProxyMatches(std::string_view no_proxy, std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  // Only the whole value: a "*" among other entries is a name that matches nothing, as libcurl
  // read it.
  if (no_proxy == "*") return true;
  const std::string name = AsciiLowercase(WithoutTrailingDot(host));
  const IpAddress address = ParseIp(name);
  while (!no_proxy.empty()) {
    const std::size_t comma = no_proxy.find(',');
    std::string_view entry = no_proxy.substr(0, comma);
    no_proxy = comma == std::string_view::npos ? std::string_view() : no_proxy.substr(comma + 1);
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t'))
      entry.remove_prefix(1);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
    if (entry.empty()) continue;
    if (address.size != 0 ? AddressEntryMatches(entry, address) : NameEntryMatches(entry, name)) {
      return true;
    }
  }
  return false;
}

// An empty optional is a success that means a direct connection; an error means a proxy was chosen
// but its address is unusable.
Result<std::optional<ProxyServer>> ChooseProxy(const Url& target, std::string_view configured,
                                               const os::Env& env) {
  if (!configured.empty()) {
    auto proxy = Parse(configured, "", PathRule::kRefuse);
    if (!proxy.ok()) return proxy.error();
    return std::optional<ProxyServer>(std::move(*proxy));
  }
  // Any scheme other than "http" takes the https variables.
  auto variable = target.scheme == "http" ? FirstSet(env, {"http_proxy"})
                                          : FirstSet(env, {"https_proxy", "HTTPS_PROXY"});
  if (!variable) variable = FirstSet(env, {"all_proxy", "ALL_PROXY"});
  if (!variable) return std::optional<ProxyServer>();
  if (auto no_proxy = FirstSet(env, {"no_proxy", "NO_PROXY"});
      no_proxy && NoProxyMatches(no_proxy->second, target.host)) {
    return std::optional<ProxyServer>();
  }
  auto proxy = Parse(variable->second, " in " + variable->first, PathRule::kIgnore);
  if (!proxy.ok()) return proxy.error();
  return std::optional<ProxyServer>(std::move(*proxy));
}

}  // namespace brimhaven::aws::http
