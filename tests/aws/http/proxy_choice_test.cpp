#include "aws/http/proxy_choice.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/support/fake_env.h"
#include "tests/support/test_util.h"

namespace brimhaven::aws::http {
namespace {

using Variables = std::map<std::string, std::string>;

// The proxy chosen for `url` under `variables`, as "scheme://host:port", "direct" or the error.
std::string Chosen(std::string_view url, const Variables& variables,
                   std::string_view configured = "") {
  testing::FakeEnv env;
  for (const auto& [name, value] : variables) env.Set(name, value);
  auto target = Url::Parse(url);
  EXPECT_OK(target);
  auto proxy = ChooseProxy(*target, configured, env);
  if (!proxy.ok()) return proxy.error().message();
  return *proxy ? (*proxy)->Address() : "direct";
}

TEST(ProxyChoiceTest, PicksTheVariableForTheSchemeAsLibcurlDid) {
  static const struct {
    const char* name;
    const char* url;
    Variables variables;
    const char* chosen;
  } cases[] = {
      {"nothing set", "https://kms.us-east-1.amazonaws.com/", {}, "direct"},
      {"https_proxy first",
       "https://h/",
       {{"https_proxy", "http://low:1"},
        {"HTTPS_PROXY", "http://up:2"},
        {"ALL_PROXY", "http://all:3"}},
       "http://low:1"},
      {"HTTPS_PROXY",
       "https://h/",
       {{"HTTPS_PROXY", "up:2"}, {"all_proxy", "all:3"}},
       "http://up:2"},
      {"an empty variable counts as unset",
       "https://h/",
       {{"https_proxy", ""}, {"HTTPS_PROXY", "up:2"}},
       "http://up:2"},
      {"http_proxy for http",
       "http://h/",
       {{"http_proxy", "p:8"}, {"all_proxy", "a:9"}},
       "http://p:8"},
      {"HTTP_PROXY is never read", "http://h/", {{"HTTP_PROXY", "p:8"}}, "direct"},
      {"HTTP_PROXY does not stop all_proxy",
       "http://h/",
       {{"HTTP_PROXY", "p:8"}, {"ALL_PROXY", "a:9"}},
       "http://a:9"},
      {"http_proxy does not serve https", "https://h/", {{"http_proxy", "p:8"}}, "direct"},
      {"all_proxy before ALL_PROXY",
       "https://h/",
       {{"all_proxy", "a:9"}, {"ALL_PROXY", "b:9"}},
       "http://a:9"},
      {"no_proxy exempts",
       "https://sts.amazonaws.com/",
       {{"https_proxy", "p:8"}, {"no_proxy", "example.com, amazonaws.com"}},
       "direct"},
      {"NO_PROXY when no_proxy is unset",
       "https://sts.amazonaws.com/",
       {{"https_proxy", "p:8"}, {"NO_PROXY", "*"}},
       "direct"},
      {"no_proxy before NO_PROXY",
       "https://sts.amazonaws.com/",
       {{"https_proxy", "p:8"}, {"no_proxy", "example.com"}, {"NO_PROXY", "*"}},
       "http://p:8"},
      {"an exempt host never parses the proxy",
       "https://h/",
       {{"https_proxy", "socks5://p"}, {"no_proxy", "h"}},
       "direct"},
      {"a variable's path is ignored",
       "https://h/",
       {{"https_proxy", "http://p:8/x?y"}},
       "http://p:8"},
      {"a bad variable is an error naming it",
       "https://h/",
       {{"https_proxy", "socks5://u:hunter2@p"}},
       "invalid proxy URL \"socks5://u:xxxxx@p\" in https_proxy: scheme must be http or https"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Chosen(c.url, c.variables), c.chosen) << c.name;
  }
}

TEST(ProxyChoiceTest, TheConfiguredProxyWinsAndIgnoresNoProxy) {
  const Variables everything{{"https_proxy", "http://env:1"}, {"no_proxy", "*"}};
  EXPECT_EQ(Chosen("https://h/", everything, "http://opt:3128"), "http://opt:3128");
  EXPECT_EQ(Chosen("http://h/", everything, "https://opt"), "https://opt:443");
  EXPECT_EQ(Chosen("https://h/", everything, "http://opt:1/x"),
            "invalid proxy URL \"http://opt:1/x\": a proxy address has no path, query or fragment");
  EXPECT_EQ(Chosen("https://h/", everything, "ftp://opt"),
            "invalid proxy URL \"ftp://opt\": scheme must be http or https");
}

TEST(ProxyChoiceTest, ParsesAddresses) {
  static const struct {
    const char* address;
    const char* scheme;
    const char* host;
    int port;
    const char* user;
    const char* password;
  } cases[] = {
      {"proxy.corp:3128", "http", "proxy.corp", 3128, "", ""},
      {"HTTP://Proxy.Corp/", "http", "proxy.corp", 1080, "", ""},
      {"https://proxy.corp", "https", "proxy.corp", 443, "", ""},
      {"http://proxy.corp:", "http", "proxy.corp", 1080, "", ""},
      {"http://[fd00::1]:8080", "http", "fd00::1", 8080, "", ""},
      {"http://ops:p%40ss%3Aword@10.0.0.1:3128", "http", "10.0.0.1", 3128, "ops", "p@ss:word"},
      {"http://us%65r@h:1", "http", "h", 1, "user", ""},
      {"http://a@b:c%zz@h:1", "http", "h", 1, "a@b", "c%zz"},  // the last "@" ends them
  };
  for (const auto& c : cases) {
    auto proxy = ParseProxyServer(c.address);
    ASSERT_OK(proxy) << c.address;
    EXPECT_EQ(proxy->scheme, c.scheme) << c.address;
    EXPECT_EQ(proxy->host, c.host) << c.address;
    EXPECT_EQ(proxy->port, c.port) << c.address;
    EXPECT_EQ(proxy->user, c.user) << c.address;
    EXPECT_EQ(proxy->password, c.password) << c.address;
  }
  auto proxy = ParseProxyServer("http://ops:p%40ss@h:1");
  ASSERT_OK(proxy);
  EXPECT_EQ(proxy->Authorization(), "Basic b3BzOnBAc3M=");  // ops:p@ss
  EXPECT_EQ(proxy->Address(), "http://h:1");
  EXPECT_EQ(ParseProxyServer("http://ops@h")->Authorization(), "Basic b3BzOg==");  // ops:
  EXPECT_EQ(ParseProxyServer("http://h")->Authorization(), "");
  EXPECT_EQ(ParseProxyServer("http://[::1]:8")->Address(), "http://[::1]:8");
}

TEST(ProxyChoiceTest, RefusesBadAddressesWithoutShowingThePassword) {
  static const struct {
    const char* address;
    const char* reason;
  } cases[] = {
      {"socks5h://u:hunter2@h:1080", "scheme must be http or https"},
      {"http://u:hunter2@h:1/path", "a proxy address has no path, query or fragment"},
      {"http://u:hunter2@h:1?x", "a proxy address has no path, query or fragment"},
      {"http://u:hunter2@h:99999", "Port number was not a decimal number between 0 and 65535"},
      {"http://u:hunter2@h:0", "port 0 cannot be connected to"},
      {"http://u:hunter2@h:8o", "Port number was not a decimal number between 0 and 65535"},
      {"http://u:hunter2@", "No host part in the URL"},
      {"http://u:hunter2@[::1", "Bad IPv6 address"},
      {"http://u:hunter2@[nothex]:1", "Bad IPv6 address"},
      {"http://u:hunter2@::1:8080", "an IPv6 address needs brackets"},
      {"http://u:hunter2@ho$t:1", "Bad hostname"},
      {"http://u:hunter2@h ost:1", "Bad hostname"},
      {"http://u:hunt er2@h:1", "contains spaces or control characters"},
      {"http://u:hunter2%00@h:1", "the credentials contain a NUL byte"},
      // A bare "/" in the password makes the text before it the authority: what is refused
      // must still not show the password.
      {"http://u:hunter2/x@h:1", "a proxy address has no path, query or fragment"},
      {"", "empty address"},
  };
  for (const auto& c : cases) {
    auto proxy = ParseProxyServer(c.address);
    ASSERT_FALSE(proxy.ok()) << c.address;
    const std::string& message = proxy.error().message();
    EXPECT_TRUE(message.starts_with("invalid proxy URL \"")) << message;
    EXPECT_TRUE(message.ends_with(std::string(": ") + c.reason)) << message;
    EXPECT_EQ(message.find("hunter2"), std::string::npos) << message;
  }
}

TEST(ProxyChoiceTest, NoProxyMatchesNamesAddressesAndRanges) {
  static const struct {
    const char* no_proxy;
    const char* host;
    bool matches;
  } cases[] = {
      {"*", "anything.example", true},
      {"localhost, *", "anything.example", false},  // "*" only as the whole value
      {" * ", "anything.example", false},
      {"example.com:443", "example.com", false},
      {"example.com", "example.com", true},
      {"example.com", "www.example.com", true},
      {"example.com", "a.b.example.com", true},
      {"example.com", "myexample.com", false},
      {"example.com", "example.com.evil", false},
      {".example.com", "example.com", true},
      {".example.com", "www.example.com", true},
      {"Example.COM.", "www.example.com.", true},
      {"www.example.com", "example.com", false},
      {"  a.test ,\tb.test  ", "b.test", true},
      {",,", "a.test", false},
      {"", "a.test", false},
      {"*.example.com", "www.example.com", false},  // "*" is a wildcard only on its own
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.10", false},
      {"0.0.1", "127.0.0.1", false},  // addresses are not names: no suffix match
      {"localhost", "127.0.0.1", false},
      {"10.0.0.0/8", "10.200.3.4", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"192.168.0.0/16", "192.168.255.1", true},
      {"172.16.0.0/12", "172.31.0.1", true},
      {"172.16.0.0/12", "172.32.0.1", false},
      {"0.0.0.0/0", "8.8.8.8", true},
      {"10.0.0.0/33", "10.0.0.1", false},
      {"10.0.0.0/", "10.0.0.1", false},
      {"10.0.0.0/x", "10.0.0.1", false},
      {"::1", "::1", true},
      {"[::1]", "::1", true},
      {"::1", "[::1]", true},
      {"fd00::/8", "fd12:3456::1", true},
      {"fd00::/8", "fe80::1", false},
      {"fd00::/8", "253.0.0.1", false},  // families never mix
      {"169.254.169.254", "169.254.169.254", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NoProxyMatches(c.no_proxy, c.host), c.matches)
        << "no_proxy=\"" << c.no_proxy << "\" host=" << c.host;
  }
}

}  // namespace
}  // namespace brimhaven::aws::http
