#pragma once

#include <optional>
#include <string>

#include "aws/http/proxy_choice.h"
#include "aws/http/url.h"
#include "core/env.h"
#include "core/result.h"

namespace brimhaven::aws::http {

// Where a request's connection goes: straight to its host, or to the proxy that carries it
// (absolute-form requests for http://, a CONNECT tunnel for https://). Connections are kept and
// shared per route.
struct Route {
  std::string scheme;  // the target's: "http" or "https"
  std::string host;
  int port = 0;  // never 0
  std::optional<ProxyServer> proxy;

  bool tunnel() const { return proxy && scheme == "https"; }
  bool absolute_form() const { return proxy && scheme != "https"; }
  // What connections of this route have in common: requests of equal keys may share them.
  std::string Key() const;
};

// The route of a request to `url`, with the proxy ChooseProxy picks (the configured one, else
// the proxy variables of `env`).
Result<Route> RouteFor(const Url& url, const std::string& configured_proxy, const os::Env& env);

}  // namespace brimhaven::aws::http
