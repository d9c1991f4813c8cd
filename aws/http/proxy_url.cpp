#include "aws/http/proxy_url.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "core/env.h"
#include "core/format.h"

namespace brimhaven::aws::http {

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct PartDeleter {
  void operator()(char* part) const { curl_free(part); }
};

// One part of a parsed URL; empty when the URL has none.
std::string Part(CURLU* url, CURLUPart which) {
  char* raw = nullptr;
  if (curl_url_get(url, which, &raw, 0) != CURLUE_OK || raw == nullptr) return "";
  std::unique_ptr<char, PartDeleter> owned(raw);
  return owned.get();
}

}  // namespace

std::string RedactedProxyUrl(std::string_view url) {
  // Worked on the text rather than a parsed form, so that an address that cannot be parsed is
  // redacted too: the credentials end at the last "@" of the authority.
  std::size_t authority = url.find("://");
  authority = authority == std::string_view::npos ? 0 : authority + 3;
  std::size_t end = url.find_first_of("/?#", authority);
  if (end == std::string_view::npos) end = url.size();
  std::size_t at = url.substr(0, end).rfind('@');
  if (at == std::string_view::npos || at < authority) return std::string(url);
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
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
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
    const std::size_t length = url.size() - (redacted.size() - 5);
    const std::string password = url.substr(start, length);
    if (password.empty()) continue;
    passwords.push_back(password);
    if (std::string decoded = PercentDecoded(password); decoded != password) {
      passwords.push_back(decoded);
    }
  }
  std::sort(passwords.begin(), passwords.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return passwords;
}

std::vector<std::string> ProxyAddressesInUse(std::string_view configured) {
  std::vector<std::string> urls;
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
    for (std::size_t at = message.find(password); at != std::string::npos;
         at = message.find(password, at + 5)) {
      message.replace(at, password.size(), "xxxxx");
    }
  }
  return message;
}

Error CheckProxyUrl(std::string_view url) {
  auto fail = [&](std::string_view why) {
    return Errorf("invalid proxy URL %q: %s", RedactedProxyUrl(url), std::string(why));
  };
  if (url.find('\0') != std::string_view::npos) return fail("contains a NUL byte");
  UrlHandle handle(curl_url());
  if (!handle) return fail("out of memory");
  std::string text(url);
  if (CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK) {
    return fail(curl_url_strerror(rc));
  }
  std::string scheme = Part(handle.get(), CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") return fail("scheme must be http or https");
  std::string path = Part(handle.get(), CURLUPART_PATH);
  if ((!path.empty() && path != "/") || !Part(handle.get(), CURLUPART_QUERY).empty() ||
      !Part(handle.get(), CURLUPART_FRAGMENT).empty()) {
    return fail("a proxy address has no path, query or fragment");
  }
  return Error();
}

}  // namespace brimhaven::aws::http
