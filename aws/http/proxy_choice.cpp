#include "aws/http/proxy_choice.h"

namespace brimhaven::aws::http {

std::string ProxyServer::Authorization() const { return ""; }

std::string ProxyServer::Address() const { return ""; }

Result<ProxyServer> ParseProxyServer(std::string_view /*address*/) {
  return Error::New("not implemented yet");
}

bool NoProxyMatches(std::string_view /*no_proxy*/, std::string_view /*host*/) { return false; }

Result<std::optional<ProxyServer>> ChooseProxy(const Url& /*target*/,
                                               std::string_view /*configured*/,
                                               const os::Env& /*env*/) {
  return Error::New("not implemented yet");
}

}  // namespace brimhaven::aws::http
