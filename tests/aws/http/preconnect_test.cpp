// Connections opened ahead: TCP and TLS done before the first request, which then only sends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "aws/http/http_transport.h"
#include "aws/http/trust_store.h"
#include "closer/closer.h"
#include "tests/aws/http/http_test_util.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/test_util.h"
#include "tests/support/tls_test_server.h"

namespace brimhaven::aws::http {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;
using testing::FakeHttpServer;
using testing::MakeRequest;
using testing::NoProxy;
using testing::TlsTestServer;

TransportOptions Trusting(const TlsTestServer& server) {
  auto store = TrustStore::FromBundle(server.ca_file().string());
  EXPECT_OK(store);
  TransportOptions options;
  if (store.ok()) options.trust_store = *store;
  return options;
}

Url Parse(const std::string& text) {
  auto url = Url::Parse(text);
  EXPECT_OK(url);
  return url.ok() ? *url : Url{};
}

TEST(PreconnectTest, TheFirstRequestUsesTheHandshakeDoneAhead) {
  NoProxy no_proxy;
  TlsTestServer server;
  HttpTransport transport(Trusting(server));
  transport.Preconnect(Parse(server.url()));
  transport.Preconnect(Parse(server.url()));  // two requests at once will want two
  ASSERT_TRUE(Eventually([&] { return transport.idle_connections() == 2; }));
  // The server counts a handshake once its side of it is done, which may be a moment after the
  // client's.
  ASSERT_TRUE(Eventually([&] { return server.handshakes() == 2; }));
  EXPECT_EQ(server.requests(), 0);  // nothing is sent ahead

  for (int i = 0; i < 2; ++i)
    ASSERT_OK(transport.RoundTrip(MakeRequest("GET", server.url() + "/")));
  EXPECT_EQ(server.handshakes(), 2);
  EXPECT_EQ(server.connections(), 2);
  EXPECT_EQ(server.requests(), 2);
}

// A request that comes while its host's connection is still being opened takes that one when
// it is ready instead of opening a second; the others are left to other hosts.
TEST(PreconnectTest, ARequestWaitsForTheConnectionBeingOpenedForItsHost) {
  NoProxy no_proxy;
  TlsTestServer server;
  FakeHttpServer plain;
  HttpTransport transport(Trusting(server));
  transport.Preconnect(Parse(server.url()));
  transport.Preconnect(Parse(plain.url()));
  ASSERT_OK(transport.RoundTrip(MakeRequest("GET", server.url() + "/")));
  ASSERT_OK(transport.RoundTrip(MakeRequest("GET", plain.url() + "/")));
  EXPECT_EQ(server.handshakes(), 1);
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(plain.connections(), 1);
  EXPECT_EQ(transport.connections_opening(), 0u);
}

// An idle connection the server has closed meanwhile is not used; nor is a host that could not
// be reached ahead a reason to fail or to wait: the request connects by itself.
TEST(PreconnectTest, ConnectionsThatCannotServeAreLeftAside) {
  NoProxy no_proxy;
  auto server = std::make_unique<FakeHttpServer>();
  const std::string url = server->url();
  HttpTransport transport;
  transport.Preconnect(Parse(url));
  ASSERT_TRUE(Eventually([&] { return transport.idle_connections() == 1; }));
  server.reset();  // closes the opened connection and stops listening

  auto refused = transport.RoundTrip(MakeRequest("GET", url + "/"));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message().find("Couldn't connect to server"), std::string::npos)
      << refused.error().message();

  // Opened ahead and refused: the request tries by itself and says why.
  const std::string nobody = "http://127.0.0.1:" + std::to_string(testing::UnusedLoopbackPort());
  transport.Preconnect(Parse(nobody));
  auto again = transport.RoundTrip(MakeRequest("GET", nobody + "/"));
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(again.error().IsNetwork());
  EXPECT_EQ(transport.idle_connections(), 0u);
}

// Destroying the transport stops what it is still opening at once: a peer that never answers a
// handshake does not hold the destructor for the connect timeout.
TEST(PreconnectTest, DestructionStopsTheOpenersAtOnce) {
  NoProxy no_proxy;
  TlsTestServer server;
  testing::LoopbackListener silent([](int fd, int) {
    char byte;
    while (::read(fd, &byte, 1) > 0) {
    }
  });
  TransportOptions options = Trusting(server);
  options.connect_timeout = 60s;
  auto started = std::chrono::steady_clock::now();
  {
    HttpTransport transport(options);
    transport.Preconnect(Parse("https://127.0.0.1:" + std::to_string(silent.port())));
    ASSERT_TRUE(Eventually([&] { return silent.connections() == 1; }));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

}  // namespace
}  // namespace brimhaven::aws::http
