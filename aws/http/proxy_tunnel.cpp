#include "aws/http/proxy_tunnel.h"

namespace brimhaven::aws::http {

Result<std::string> ConnectRequest(std::string_view /*host*/, int /*port*/,
                                   const ProxyServer& /*proxy*/) {
  return Error::New("not implemented yet");
}

TunnelReader::TunnelReader(std::string_view host, int port)
    : authority_(std::string(host) + ":" + std::to_string(port)), reader_("CONNECT") {}

Result<std::size_t> TunnelReader::Feed(std::string_view /*bytes*/) {
  return Error::New("not implemented yet");
}

Error TunnelReader::PeerClosed() { return Error::New("not implemented yet"); }

Error TunnelReader::Refusal() const { return Error::New("not implemented yet"); }

}  // namespace brimhaven::aws::http
