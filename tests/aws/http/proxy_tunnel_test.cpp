#include "aws/http/proxy_tunnel.h"

#include <gtest/gtest.h>

#include "tests/support/test_util.h"

namespace brimhaven::aws::http {
namespace {

ProxyServer Proxy(std::string_view address) {
  auto proxy = ParseProxyServer(address);
  EXPECT_OK(proxy);
  return *proxy;
}

TEST(ProxyTunnelTest, WritesTheConnectRequest) {
  static const struct {
    const char* host;
    int port;
    const char* proxy;
    const char* request;
  } cases[] = {
      {"dynamodb.us-west-2.amazonaws.com", 443, "http://ops:p%40ss@127.0.0.1:3128",
       "CONNECT dynamodb.us-west-2.amazonaws.com:443 HTTP/1.1\r\n"
       "Host: dynamodb.us-west-2.amazonaws.com:443\r\n"
       "Proxy-Authorization: Basic b3BzOnBAc3M=\r\n\r\n"},
      {"::1", 8443, "http://127.0.0.1:3128",
       "CONNECT [::1]:8443 HTTP/1.1\r\nHost: [::1]:8443\r\n\r\n"},
  };
  for (const auto& c : cases) {
    auto request = ConnectRequest(c.host, c.port, Proxy(c.proxy));
    ASSERT_OK(request) << c.host;
    EXPECT_EQ(*request, c.request);
  }
  for (auto [host, port] : {std::pair<const char*, int>{"h\r\nX: 1", 443},
                            {"h x", 443},
                            {"", 443},
                            {"user@h", 443},
                            {"h", 0},
                            {"h", 65536}}) {
    EXPECT_FALSE(ConnectRequest(host, port, Proxy("http://p:1")).ok()) << host << ":" << port;
  }
}

TEST(ProxyTunnelTest, AnOpenTunnelLeavesTheBytesThatFollow) {
  // What follows the proxy's answer is the tunnel's: the first bytes of the host's TLS.
  const std::string answer = "HTTP/1.1 200 Connection established\r\nProxy-Agent: p\r\n\r\n";
  for (std::size_t piece : {answer.size() + 3, std::size_t{1}}) {
    TunnelReader reader("h", 443);
    const std::string bytes = answer + "\x16\x03\x01";
    std::size_t used = 0;
    for (std::size_t at = 0; at < bytes.size() && !reader.done(); at += piece) {
      auto taken = reader.Feed(std::string_view(bytes).substr(at, piece));
      ASSERT_OK(taken);
      used += *taken;
    }
    EXPECT_TRUE(reader.done());
    EXPECT_EQ(used, answer.size());
    EXPECT_OK(reader.PeerClosed());
  }
}

TEST(ProxyTunnelTest, SaysWhatTheProxyAnswered) {
  static const struct {
    const char* name;
    std::string_view bytes;
    bool close;  // the proxy closes after the bytes
    const char* error;
  } cases[] = {
      {"auth required",
       "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n"
       "Content-Length: 1000\r\n\r\n<html>",
       false, "proxy refused the tunnel to h:443: 407 Proxy Authentication Required"},
      {"forbidden, body until close", "HTTP/1.0 403 Forbidden\r\n\r\nno tunnels", true,
       "proxy refused the tunnel to h:443: 403 Forbidden"},
      {"no reason", "HTTP/1.1 502\r\n\r\n", false, "proxy refused the tunnel to h:443: 502"},
      {"control characters", "HTTP/1.1 403 No\x1b[2J\x7f\r\n\r\n", false,
       "proxy refused the tunnel to h:443: 403 No?[2J?"},
      {"a redirect is no tunnel", "HTTP/1.1 301 Moved\r\nLocation: /x\r\n\r\n", false,
       "proxy refused the tunnel to h:443: 301 Moved"},
      {"garbage", "SSH-2.0\r\n", false,
       "proxy's answer to CONNECT h:443: malformed HTTP response: unsupported status line"},
      {"closed early", "HTTP/1.1 200 Conn", true,
       "proxy's answer to CONNECT h:443: incomplete HTTP response: the connection closed before "
       "the end of the response headers"},
      {"closed at once", "", true,
       "proxy's answer to CONNECT h:443: incomplete HTTP response: the connection closed before "
       "any response arrived"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TunnelReader reader("h", 443);
    Error err;
    if (auto used = reader.Feed(c.bytes); !used.ok()) err = used.error();
    if (err.ok() && c.close) err = reader.PeerClosed();
    ASSERT_FALSE(err.ok());
    EXPECT_FALSE(reader.done());
    EXPECT_TRUE(err.IsNetwork());
    EXPECT_TRUE(err.message().starts_with(c.error)) << err.message();
  }
}

}  // namespace
}  // namespace brimhaven::aws::http
