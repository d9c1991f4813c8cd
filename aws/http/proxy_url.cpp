/*
 * Checks the text of proxy addresses and keeps their passwords out of messages. RedactedProxyUrl
 * is the base: CheckProxyUrl quotes its result in errors, and ProxyPasswords compares it with the
 * original to find what was cut. The addresses from ProxyAddressesInUse can go to ProxyPasswords,
 * and its list to MaskProxyPasswords, which cleans text written elsewhere. Nothing is kept between
 * calls.
 */
#include "aws/http/proxy_url.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

#include "core/env.h"
#include "core/format.h"

namespace brimhaven::aws::http {

std::string RedactedProxyUrl(std::string_view url) {
  // Worked on the text rather than a parsed form, so that an address that cannot be parsed is
  // redacted too. The credentials end at the last "@" of the whole text, not of the authority:
  // a password written with a bare "/", "?" or "#" would otherwise end the authority early and
  // be shown. A proxy address has no path, so an "@" after a "/" is never a valid one's, and
  // hiding too much of an invalid address costs nothing.
  std::size_t authority = url.find("://");
  // Without a scheme the authority is taken to start at the first character, so "bob:pw@p" still
  // becomes "bob:xxxxx@p".
  authority = authority == std::string_view::npos ? 0 : authority + 3;
  std::size_t at = url.rfind('@');
  if (at == std::string_view::npos || at < authority) return std::string(url);
  // The first colon ends the user name, so a password may hold more of them: "bob:a:b@p" becomes
  // "bob:xxxxx@p". Searching only up to the "@" keeps the port's colon in "bob@p:80" from being
  // taken for the start of a password.
  std::size_t colon = url.substr(0, at).find(':', authority);
  if (colon == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, colon + 1)) + "xxxxx" + std::string(url.substr(at));
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // HexValue gives -1 for anything but a hex digit, so both digits are tested before they are
    // used. "%41" gives 4 * 16 + 1 = 65, the letter A; "%4G" and a trailing "%4" are copied as
    // written.
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      // Stepping over the digits decodes the text once: "%2541" gives "%41", not "A".
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<std::string> ProxyPasswords(const std::vector<std::string>& urls) {
  std::vector<std::string> passwords;
  for (const std::string& url : urls) {
    const std::string redacted = RedactedProxyUrl(url);
    if (redacted == url) continue;
    // RedactedProxyUrl keeps everything but the password: what it cut is the password.
    const std::size_t start = redacted.find("xxxxx");
    // The 5 is the length of the mask; without it the redacted text holds just what both texts
    // share. For "bob:pw@p" the length is 8 - (11 - 5) = 2, starting at 4.
    const std::size_t length = url.size() - (redacted.size() - 5);
    const std::string password = url.substr(start, length);
    // MaskProxyPasswords relies on this: an empty password matches everywhere, and its loop would
    // grow the message without end.
    if (password.empty()) continue;
    passwords.push_back(password);
    // A message may quote the address as written or show the decoded password, so both forms are
    // listed when they differ.
    if (std::string decoded = PercentDecoded(password); decoded != password) {
      passwords.push_back(decoded);
    }
  }
  // Longest first, because a short password may be part of a longer one: masking "abc" before
  // "abcdef" would leave "def" readable.
  std::sort(passwords.begin(), passwords.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return passwords;
}

std::vector<std::string> ProxyAddressesInUse(std::string_view configured) {
  std::vector<std::string> urls;
  // A configured proxy does not hide the variables here: the list covers all candidates, not the
  // one chosen for a transfer. Repeated addresses stay in it.
  if (!configured.empty()) urls.emplace_back(configured);
  for (const char* variable :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    if (auto value = os::RealEnv()->Variable(variable); value && !value->empty()) {
      urls.push_back(std::move(*value));
    }
  }
  return urls;
}

std::string MaskProxyPasswords(std::string message, const std::vector<std::string>& passwords) {
  for (const std::string& password : passwords) {
    // The search resumes after the 5 characters just written. Otherwise a password such as "x"
    // would match inside its own mask forever.
    for (std::size_t at = message.find(password); at != std::string::npos;
         at = message.find(password, at + 5)) {
      message.replace(at, password.size(), "xxxxx");
    }
  }
  return message;
}

namespace {

// URL schemes of other protocols: an address with one of them is a URL, just not a proxy's.
constexpr std::array<std::string_view, 14> kOtherSchemes = {
    "dict", "file", "ftp",  "ftps", "gopher", "imap", "imaps",
    "ldap", "pop3", "rtsp", "scp",  "sftp",   "smtp", "tftp"};

bool IsSchemeText(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front()))) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

bool IsHostText(std::string_view host) {
  return std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
           c == '~' || c == '%';
  });
}

bool IsIpv6Text(std::string_view text) {
  if (text.size() < 2 || (text.find("::") == std::string_view::npos &&
                          std::count(text.begin(), text.end(), ':') != 7)) {
    return false;
  }
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
  });
}

}  // namespace

Error CheckProxyUrl(std::string_view url) {
  // The words are those the programs have always given for each fault.
  auto fail = [&](std::string_view why) {
    return Errorf("invalid proxy URL %q: %s", RedactedProxyUrl(url), std::string(why));
  };
  if (url.find('\0') != std::string_view::npos) return fail("contains a NUL byte");
  const std::size_t separator = url.find("://");
  if (separator == std::string_view::npos) return fail("Unsupported URL scheme");
  std::string scheme(url.substr(0, separator));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (scheme != "http" && scheme != "https") {
    // The scheme is in lower case by now, as the table is. This picks the wording alone, since
    // both cases fail: "FTP" is told that the scheme must be http or https, an unlisted scheme
    // that it is unsupported.
    bool other = IsSchemeText(scheme) && std::find(kOtherSchemes.begin(), kOtherSchemes.end(),
                                                   scheme) != kOtherSchemes.end();
    return fail(other ? "scheme must be http or https" : "Unsupported URL scheme");
  }
  std::string_view rest = url.substr(separator + 3);
  const std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (end != std::string_view::npos && rest.substr(end) != "/") {
    return fail("a proxy address has no path, query or fragment");
  }
  // The credentials are dropped without a check of their own, up to the last "@" of the authority.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos || !IsIpv6Text(host.substr(1, close - 1))) {
      return fail("Bad IPv6 address");
    }
    std::string_view after = host.substr(close + 1);
    if (!after.empty() && after.front() != ':') return fail("Bad IPv6 address");
    if (!after.empty()) port = after.substr(1);
    host = host.substr(1, close - 1);
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    // Split at the last colon, so an IPv6 literal without brackets leaves a colon in the host and
    // fails IsHostText: "::1" gives host ":" and port "1".
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  // Must come before the next check: a host that is not empty guarantees that authority.front()
  // exists.
  if (host.empty()) return fail("No host part in the URL");
  if (authority.front() != '[' && !IsHostText(host)) return fail("Bad hostname");
  if (!port.empty()) {
    // At most five digits, so std::stoi cannot overflow. An empty port, as in "p:", skips this
    // check and is accepted.
    bool digits = port.size() <= 5 && std::all_of(port.begin(), port.end(),
                                                  [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || std::stoi(std::string(port)) > 65535) {
      return fail("Port number was not a decimal number between 0 and 65535");
    }
  }
  return Error();
}

}  // namespace brimhaven::aws::http
