#include "aws/http/route.h"

namespace brimhaven::aws::http {

std::string Route::Key() const {
  std::string key;
  // Every http:// request to one proxy can share its connections, whatever the target.
  if (!absolute_form()) key = scheme + "://" + host + ":" + std::to_string(port);
  if (proxy) {
    key += " via " + proxy->Address();
    if (proxy->has_credentials()) key += " as " + proxy->user;
  }
  return key;
}

Result<Route> RouteFor(const Url& url, const std::string& configured_proxy, const os::Env& env) {
  Route route;
  route.scheme = url.scheme;
  route.host = url.host;
  // Port 0 stands for a URL without one and becomes the scheme's default.
  route.port = url.port != 0 ? url.port : (url.scheme == "https" ? 443 : 80);
  auto proxy = ChooseProxy(url, configured_proxy, env);
  if (!proxy.ok()) return proxy.error();
  route.proxy = *std::move(proxy);
  return route;
}

}  // namespace brimhaven::aws::http
