// The transport's settings for an explicit proxy and its own connection limits: a set proxy
// carries every request whatever the environment says, HTTPS goes through CONNECT, the proxy's
// credentials are sent, and what an error shows of a proxy address.

#include <gtest/gtest.h>

#include "aws/http/http_transport.h"
#include "aws/http/proxy_url.h"
#include "aws/http/trust_store.h"
#include "tests/aws/http/http_test_util.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/test_util.h"
#include "tests/support/tls_test_server.h"

namespace brimhaven::aws::http {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpServer;
using testing::FakeRequest;
using testing::FakeResponse;
using testing::ScopedEnv;

Request Get(const std::string& url) { return testing::MakeRequest("GET", url); }

TEST(ProxyOptionsTest, ASetProxyCarriesEveryRequestWhateverTheEnvironmentSays) {
  FakeHttpServer target;
  FakeHttpServer proxy([](const FakeRequest&) { return FakeResponse::Text("from proxy"); });
  FakeHttpServer environmentProxy;
  ScopedEnv http_proxy("http_proxy", environmentProxy.url());
  ScopedEnv no_proxy("no_proxy", "127.0.0.1,localhost");
  ScopedEnv no_proxy_upper("NO_PROXY", "*");

  TransportOptions options;
  options.proxy = proxy.url();
  HttpTransport transport(options);
  std::string url = target.url() + "/a/../b?x=1";
  auto response = transport.RoundTrip(Get(url));
  ASSERT_OK(response);
  EXPECT_EQ(response->body, "from proxy");
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].target, url);
  EXPECT_TRUE(target.requests().empty());
  EXPECT_TRUE(environmentProxy.requests().empty());
}

TEST(ProxyOptionsTest, HttpsGoesThroughAConnectTunnelWithTheProxysCredentials) {
  FakeHttpServer proxy([](const FakeRequest&) { return FakeResponse::Text("no tunnels", 403); });
  TransportOptions options;
  options.proxy = "http://ops:p%40ss@127.0.0.1:" + std::to_string(proxy.port());
  HttpTransport transport(options);
  auto response = transport.RoundTrip(Get("https://dynamodb.us-west-2.amazonaws.com/"));
  ASSERT_FALSE(response.ok());
  EXPECT_TRUE(response.error().IsNetwork()) << response.error().message();
  ASSERT_EQ(proxy.requests().size(), 1u);
  const FakeRequest seen = proxy.requests()[0];
  EXPECT_EQ(seen.method, "CONNECT");
  EXPECT_EQ(seen.target, "dynamodb.us-west-2.amazonaws.com:443");
  EXPECT_EQ(seen.Header("Proxy-Authorization"), "Basic b3BzOnBAc3M=");  // ops:p@ss
  EXPECT_EQ(response.error().message().find("p%40ss"), std::string::npos);
}

// A cause's text may quote a proxy address taken from the environment; whatever
// wrote the message, the password does not reach it, as written or percent-decoded.
TEST(ProxyOptionsTest, ErrorsNeverShowAProxyPasswordFromTheEnvironment) {
  FakeHttpServer target;
  for (const char* variable : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY"}) {
    SCOPED_TRACE(variable);
    for (const char* proxy : {"http://ops:hunter%32@[::1", "http://ops:hunter%32@127.0.0.1:1"}) {
      SCOPED_TRACE(proxy);
      ScopedEnv set(variable, proxy);
      ScopedEnv lower_https("https_proxy", std::nullopt);
      ScopedEnv no_proxy("no_proxy", std::nullopt);
      ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
      HttpTransport transport(TransportOptions{});
      const std::string url = std::string(variable) == "http_proxy"
                                  ? target.url() + "/x"
                                  : "https://dynamodb.us-west-2.amazonaws.com/";
      auto response = transport.RoundTrip(Get(url));
      ASSERT_FALSE(response.ok());
      EXPECT_EQ(response.error().message().find("hunter%32"), std::string::npos)
          << response.error().message();
      EXPECT_EQ(response.error().message().find("hunter2"), std::string::npos)
          << response.error().message();
    }
  }
}

// An https:// proxy: TLS to the proxy, the tunnel inside it, and TLS to the host inside the
// tunnel, verified against the host's own certificate and not the proxy's.
TEST(ProxyOptionsTest, AnHttpsProxyCarriesTlsInsideItsOwnTls) {
  testing::TlsTestServer target;
  testing::TlsTestServer proxy;
  proxy.ActAsTunnelProxy();
  testing::TempDir dir;
  auto both = dir.WriteFile("both.pem", testing::ReadFileOrDie(target.ca_file()) +
                                            testing::ReadFileOrDie(proxy.ca_file()));
  struct Case {
    std::filesystem::path trusted;
    bool reaches;
  } cases[] = {{both, true}, {proxy.ca_file(), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trusted.string());
    auto store = TrustStore::FromBundle(c.trusted.string());
    ASSERT_OK(store);
    TransportOptions options;
    options.trust_store = *store;
    options.proxy = proxy.url();
    HttpTransport transport(options);
    Request request = Get(target.url() + "/");
    request.timeout = 20s;
    auto answer = transport.RoundTrip(request);
    EXPECT_EQ(proxy.last_connect(),
              "127.0.0.1:" + target.url().substr(target.url().rfind(':') + 1));
    if (!c.reaches) {
      ASSERT_FALSE(answer.ok());
      EXPECT_TRUE(answer.error().IsNetwork());
      EXPECT_NE(answer.error().message().find("TLS peer certificate was not OK"), std::string::npos)
          << answer.error().message();
      continue;
    }
    ASSERT_OK(answer);
    EXPECT_EQ(answer->body, "ok");
    ASSERT_OK(transport.RoundTrip(request));  // the tunnel is kept for the next request
    EXPECT_EQ(proxy.connections(), 1);
    EXPECT_EQ(target.connections(), 1);
    EXPECT_EQ(target.requests(), 2);
  }
}

TEST(ProxyOptionsTest, MasksEveryPasswordInAnyText) {
  const auto passwords = ProxyPasswords(
      {"http://a:p%40ss@proxy:1", "http://b@proxy:2", "http://proxy:3", "c:longer@x"});
  EXPECT_EQ(passwords, (std::vector<std::string>{"p%40ss", "longer", "p@ss"}));
  EXPECT_EQ(
      MaskProxyPasswords("proxy 'http://a:p%40ss@proxy:1' said p@ss, p@ss; longer", passwords),
      "proxy 'http://a:xxxxx@proxy:1' said xxxxx, xxxxx; xxxxx");
}

TEST(ProxyOptionsTest, RedactsPasswords) {
  static const struct {
    const char* url;
    const char* shown;
  } cases[] = {
      {"http://user:secret@proxy:3128", "http://user:xxxxx@proxy:3128"},
      {"http://user:se@cret@proxy:3128/", "http://user:xxxxx@proxy:3128/"},
      {"http://user@proxy:3128", "http://user@proxy:3128"},
      {"http://proxy:3128", "http://proxy:3128"},
      {"user:secret@proxy:3128", "user:xxxxx@proxy:3128"},
      // A bare "/" or "#" in a password does not end what is hidden.
      {"http://user:pa/ss@proxy:3128", "http://user:xxxxx@proxy:3128"},
      {"http://user:pa#ss@proxy:3128", "http://user:xxxxx@proxy:3128"},
      {"http://proxy:3128/a@b", "http://proxy:xxxxx@b"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactedProxyUrl(c.url), c.shown) << c.url;
}

}  // namespace
}  // namespace brimhaven::aws::http
