#include "aws/http/http1_request.h"

#include <string_view>

#include "aws/http/http_syntax.h"
#include "core/format.h"

namespace brimhaven::aws::http {

namespace {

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
  if (!IsHttpToken(request.method)) return Errorf("invalid HTTP method %q", request.method);
  const Url& url = request.url;
  if (url.host.empty() || HasControlOrSpace(url.host) || HasControlOrSpace(url.path) ||
      HasControlOrSpace(url.query)) {
    return Errorf("%s %s: invalid request target", request.method, url.ToString());
  }
  for (const auto& [name, value] : request.headers.fields()) {
    if (!IsHttpToken(name) || !IsFieldValueText(value)) {
      return Errorf("%s %s: invalid header field %q", request.method, url.ToString(), name);
    }
  }
  if (!IsFieldValueText(form.proxy_authorization)) {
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
