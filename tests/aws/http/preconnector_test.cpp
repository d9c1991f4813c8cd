#include "aws/http/preconnector.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "tests/support/fake_http_server.h"
#include "tests/support/test_util.h"

namespace brimhaven::aws::http {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpServer;

// One GET through libcurl with the preconnector's socket callbacks.
CURLcode Get(Preconnector& preconnector, const std::string& url) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
  curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(
      easy.get(), CURLOPT_WRITEFUNCTION,
      +[](char*, size_t size, size_t count, void*) { return size * count; });
  curl_easy_setopt(easy.get(), CURLOPT_OPENSOCKETFUNCTION, &Preconnector::OpenSocket);
  curl_easy_setopt(easy.get(), CURLOPT_OPENSOCKETDATA, &preconnector);
  curl_easy_setopt(easy.get(), CURLOPT_SOCKOPTFUNCTION, &Preconnector::SockOpt);
  curl_easy_setopt(easy.get(), CURLOPT_SOCKOPTDATA, &preconnector);
  return curl_easy_perform(easy.get());
}

bool WaitReady(Preconnector& preconnector, std::size_t count) {
  return brimhaven::testing::Eventually([&] { return preconnector.ready() >= count; }) &&
         preconnector.ready() == count;
}

TEST(PreconnectorTest, TheOpenedConnectionCarriesTheFirstRequest) {
  FakeHttpServer server;
  Preconnector preconnector(5000ms);
  preconnector.Open("127.0.0.1", server.port());
  ASSERT_TRUE(WaitReady(preconnector, 1));
  EXPECT_TRUE(server.requests().empty());  // opened, nothing sent

  ASSERT_EQ(Get(preconnector, server.url() + "/first"), CURLE_OK);
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(preconnector.ready(), 0u);
  // Used once: the next connection is libcurl's own.
  ASSERT_EQ(Get(preconnector, server.url() + "/second"), CURLE_OK);
  EXPECT_EQ(server.connections(), 2);
}

TEST(PreconnectorTest, ConnectionsThatCannotServeAreNotHandedOut) {
  Preconnector preconnector(5000ms);
  std::string url;
  {
    FakeHttpServer server;
    url = server.url() + "/";
    preconnector.Open("127.0.0.1", server.port());
    ASSERT_TRUE(WaitReady(preconnector, 1));
  }  // the server closes the opened connection and stops listening
  // A closed connection would fail as an empty reply; libcurl connects by itself instead.
  EXPECT_EQ(Get(preconnector, url), CURLE_COULDNT_CONNECT);

  // Another address than the opened one's; a host that does not resolve opens nothing.
  FakeHttpServer other;
  FakeHttpServer elsewhere;
  preconnector.Open("127.0.0.1", other.port());
  preconnector.Open("no-such-host.invalid", 80);
  ASSERT_TRUE(WaitReady(preconnector, 1));
  ASSERT_EQ(Get(preconnector, elsewhere.url() + "/"), CURLE_OK);
  EXPECT_EQ(preconnector.ready(), 1u);
  // Connected on this side as soon as the handshake is done; counted when the server accepts it.
  EXPECT_TRUE(brimhaven::testing::Eventually([&] { return other.connections() == 1; }));
}

}  // namespace
}  // namespace brimhaven::aws::http
