#include "aws/http/proxy_url.h"

#include <curl/curl.h>

#include <memory>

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
