#include "aws/http/http1_request.h"

#include <string_view>

#include "core/format.h"

namespace brimhaven::aws::http {

namespace {

// RFC 9110's tchar: what a method and a field name may be made of.
bool IsTokenChar(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

bool IsFieldValue(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool IsTargetText(std::string_view text) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

// Methods whose requests carry a body by nature: an empty one is still announced as length 0,
// which servers (and proxies) expect of a POST or PUT.
bool CarriesBody(std::string_view method) {
  return method != "GET" && method != "HEAD" && method != "DELETE" && method != "OPTIONS";
}

void AppendField(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += value.empty() ? ":" : ": ";
  out += value;
  out += "\r\n";
}

}  // namespace

Result<std::string> Http1RequestHead(const Request& request, const Http1RequestForm& form) {
  if (!IsToken(request.method)) return Errorf("invalid HTTP method %q", request.method);
  const Url& url = request.url;
  if (url.host.empty() || !IsTargetText(url.host) || !IsTargetText(url.path) ||
      !IsTargetText(url.query)) {
    return Errorf("%s %s: invalid request target", request.method, url.ToString());
  }
  for (const auto& [name, value] : request.headers.fields()) {
    if (!IsToken(name) || !IsFieldValue(value)) {
      return Errorf("%s %s: invalid header field %q", request.method, url.ToString(), name);
    }
  }
  if (!IsFieldValue(form.proxy_authorization)) {
    return Errorf("%s %s: invalid proxy credentials", request.method, url.ToString());
  }

  std::string head;
  head.reserve(256);
  head += request.method;
  head += ' ';
  if (form.absolute) {
    head += url.ToString();
  } else {
    head += url.path.empty() ? "/" : url.path;
    if (!url.query.empty()) head += "?" + url.query;
  }
  head += " HTTP/1.1\r\n";
  if (!request.headers.Has("Host")) AppendField(head, "Host", url.Authority());
  for (const auto& [name, value] : request.headers.fields()) {
    if (EqualsIgnoreCase(name, "Content-Length") || EqualsIgnoreCase(name, "Transfer-Encoding") ||
        EqualsIgnoreCase(name, "Expect")) {
      continue;
    }
    // The proxy's credentials are the transport's to send, and only to the proxy.
    if (EqualsIgnoreCase(name, "Proxy-Authorization") && form.absolute) continue;
    AppendField(head, name, value);
  }
  if (form.absolute && !form.proxy_authorization.empty()) {
    AppendField(head, "Proxy-Authorization", form.proxy_authorization);
  }
  if (!request.body.empty() || CarriesBody(request.method)) {
    AppendField(head, "Content-Length", std::to_string(request.body.size()));
  }
  head += "\r\n";
  return head;
}

}  // namespace brimhaven::aws::http
