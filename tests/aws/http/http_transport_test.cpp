/*
 * Runs HttpTransport over real loopback sockets, mostly against FakeHttpServer. A handler picks
 * each answer, or delays or drops it, and the server records requests and counts connections, so
 * the tests can check both what was sent and whether a connection was reused. Every test first
 * clears the proxy variables through NoProxy, since those of the machine could send the traffic
 * elsewhere. Failures are told apart as network errors, timeouts, cancellation and requests
 * refused before sending.
 */
#include "aws/http/http_transport.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "closer/closer.h"
#include "tests/aws/http/http_test_util.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/test_util.h"

namespace brimhaven::aws::http {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpServer;
using testing::FakeRequest;
using testing::FakeResponse;
using testing::MakeRequest;
using testing::NoProxy;
using testing::ScopedEnv;

TEST(HttpTransportTest, SendsRequestAndCollectsResponse) {
  NoProxy no_proxy;
  FakeHttpServer server([](const FakeRequest& request) {
    // Echoing the body in the answer shows in one comparison that it arrived intact and that the
    // answer came back whole.
    FakeResponse response = FakeResponse::Json(R"({"echo":")" + request.body + "\"}", 404);
    response.headers.emplace_back("x-amzn-RequestId", "req-1");
    response.headers.emplace_back("X-Multi", "a");
    response.headers.emplace_back("X-Multi", "b");
    return response;
  });
  HttpTransport transport;
  Request request = MakeRequest("POST", server.url() + "/svc?Action=Go", "payload");
  request.headers.Add("Content-Type", "application/x-amz-json-1.0");
  request.headers.Add("X-Amz-Target", "Svc.Op");
  request.headers.Add("X-Empty", "");
  auto response = transport.RoundTrip(request);
  ASSERT_OK(response);
  EXPECT_EQ(response->status, 404);  // an HTTP status is an answer, not an error
  EXPECT_EQ(response->body, R"({"echo":"payload"})");
  EXPECT_EQ(response->headers.Get("X-Amzn-Requestid"), "req-1");
  // Counts the stored fields, to show that two fields of the same name are kept as two.
  int multi = 0;
  for (const auto& field : response->headers.fields()) multi += field.first == "X-Multi";
  EXPECT_EQ(multi, 2);

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/svc?Action=Go");
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/x-amz-json-1.0");
  EXPECT_EQ(seen[0].Header("X-Amz-Target"), "Svc.Op");
  EXPECT_EQ(seen[0].Header("X-Empty"), "");
  EXPECT_EQ(seen[0].Header("Content-Length"), "7");
  // The port is not the default for http, so it has to appear in Host.
  EXPECT_EQ(seen[0].Header("Host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_FALSE(seen[0].Header("Expect").has_value());
}

TEST(HttpTransportTest, MethodsAndBodies) {
  NoProxy no_proxy;
  FakeHttpServer server;
  HttpTransport transport;
  // A large body goes without "Expect: 100-continue": nothing waits for an interim answer.
  std::string big(2 * 1024 * 1024, 'x');
  ASSERT_OK(transport.RoundTrip(MakeRequest("PUT", server.url() + "/big", big)));
  // An empty PUT still has to announce a length of 0, so that the server knows no body follows.
  ASSERT_OK(transport.RoundTrip(MakeRequest("PUT", server.url() + "/token")));
  ASSERT_OK(transport.RoundTrip(MakeRequest("GET", server.url() + "/get")));
  ASSERT_OK(transport.RoundTrip(MakeRequest("DELETE", server.url() + "/del")));
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].method, "PUT");
  EXPECT_EQ(seen[0].body.size(), big.size());
  EXPECT_FALSE(seen[0].Header("Expect").has_value());
  // The transport adds no Content-Type when the caller gave none.
  EXPECT_FALSE(seen[0].Header("Content-Type").has_value());
  EXPECT_EQ(seen[1].method, "PUT");
  EXPECT_EQ(seen[1].Header("Content-Length"), "0");
  EXPECT_EQ(seen[2].method, "GET");
  EXPECT_EQ(seen[3].method, "DELETE");
  // All four requests share one connection, so each answer, including the one to the 2 MiB upload,
  // must leave it fit for the next request.
  EXPECT_EQ(server.connections(), 1);
}

TEST(HttpTransportTest, ReusesConnections) {
  NoProxy no_proxy;
  FakeHttpServer server;
  HttpTransport transport;
  // The requests run one after another, so each must hand its connection back before the next one
  // looks for it.
  for (int i = 0; i < 5; ++i) {
    ASSERT_OK(transport.RoundTrip(MakeRequest("GET", server.url() + "/" + std::to_string(i))));
  }
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(server.requests().size(), 5u);
}

// A request to one host must not take the handle that keeps another host's idle connection:
// here the request to `b` finds its connection idle while a request to `a` is in flight.
TEST(HttpTransportTest, IdleConnectionsToOtherHostsStayAvailable) {
  NoProxy no_proxy;
  // Declared before the server whose handler refers to them, so the mutex and flags outlive it.
  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false;
  bool released = false;
  FakeHttpServer a([&](const FakeRequest& request) {
    // Blocks inside the handler, which keeps the client's connection to `a` busy until the test
    // sets `released`.
    if (request.Path() == "/hold") {
      std::unique_lock<std::mutex> lock(mutex);
      holding = true;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
    }
    return FakeResponse::Text("a");
  });
  FakeHttpServer b;
  HttpTransport transport;
  // One request to each host first, so that each has an idle connection before the overlap begins.
  ASSERT_OK(transport.RoundTrip(MakeRequest("GET", a.url() + "/")));
  ASSERT_OK(transport.RoundTrip(MakeRequest("GET", b.url() + "/")));

  std::thread held([&] { EXPECT_OK(transport.RoundTrip(MakeRequest("GET", a.url() + "/hold"))); });
  {
    std::unique_lock<std::mutex> lock(mutex);
    // Waits until the handler really has the request; otherwise the request to `b` might run
    // before the one to `a` is in flight.
    changed.wait(lock, [&] { return holding; });
  }
  // EXPECT and not ASSERT: returning here would destroy `held` while it is still joinable, which
  // ends the program.
  EXPECT_OK(transport.RoundTrip(MakeRequest("GET", b.url() + "/again")));
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Set under the mutex, so the handler cannot miss the change between testing the flag and
    // going to sleep.
    released = true;
  }
  changed.notify_all();
  held.join();
  EXPECT_EQ(a.connections(), 1);
  EXPECT_EQ(b.connections(), 1);
}

TEST(HttpTransportTest, PathIsSentAsGiven) {
  NoProxy no_proxy;
  FakeHttpServer server;
  HttpTransport transport;
  // Dot segments, empty segments and percent escapes must reach the server byte for byte. Tidying
  // "/a/../b" into "/b" would ask for a different resource.
  for (const char* path : {"/a/../b", "/./x/.//y/..", "/key%2F..%2Fz", "/%E1%88%B4"}) {
    ASSERT_OK(transport.RoundTrip(MakeRequest("GET", server.url() + path)));
    EXPECT_EQ(server.requests().back().target, path);
  }
}

TEST(HttpTransportTest, ConnectionRefusedIsANetworkError) {
  NoProxy no_proxy;
  HttpTransport transport;
  int port = testing::UnusedLoopbackPort();
  auto response =
      transport.RoundTrip(MakeRequest("POST", "http://127.0.0.1:" + std::to_string(port) + "/"));
  ASSERT_FALSE(response.ok());
  EXPECT_TRUE(response.error().IsNetwork());
  EXPECT_FALSE(response.error().is_timeout());
  // rfind with position 0 tests for a prefix, so further detail may follow this text in the
  // message.
  EXPECT_EQ(
      response.error().message().rfind(
          "POST http://127.0.0.1:" + std::to_string(port) + "/: Couldn't connect to server", 0),
      0u)
      << response.error().message();
}

TEST(HttpTransportTest, NameResolutionFailureIsANetworkError) {
  NoProxy no_proxy;
  HttpTransport transport;
  // The .invalid domain is reserved and never resolves.
  auto response = transport.RoundTrip(MakeRequest("GET", "http://no-such-host.invalid/"));
  ASSERT_FALSE(response.ok());
  EXPECT_TRUE(response.error().IsNetwork()) << response.error().message();
}

TEST(HttpTransportTest, TlsFailureIsANetworkError) {
  NoProxy no_proxy;
  // A server that answers the TLS handshake in plain text.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0 and bind picks a free one; getsockname then reads it back for the
  // URL.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  // Listening starts before the thread does, so a client that connects before accept is called
  // waits in the queue instead of being refused.
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t len = sizeof(addr);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::thread server([listener] {
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    // An HTTP reply is not a TLS record, so the client's handshake has to fail on it. The write
    // leaves out the literal's closing NUL.
    const char reply[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
    (void)!::write(fd, reply, sizeof(reply) - 1);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  });
  HttpTransport transport;
  Request request =
      MakeRequest("GET", "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/");
  request.timeout = 10s;
  auto response = transport.RoundTrip(request);
  server.join();
  ::close(listener);
  ASSERT_FALSE(response.ok());
  EXPECT_TRUE(response.error().IsNetwork()) << response.error().message();
  // The failure must come from the handshake, not from running into the 10 second limit.
  EXPECT_FALSE(response.error().is_timeout()) << response.error().message();
}

TEST(HttpTransportTest, DroppedConnectionIsANetworkError) {
  NoProxy no_proxy;
  FakeHttpServer server([](const FakeRequest&) {
    FakeResponse response;
    // The server closes without answering. This is the first request, so the connection is new and
    // the error is final.
    response.drop = true;
    return response;
  });
  HttpTransport transport;
  auto response = transport.RoundTrip(MakeRequest("GET", server.url() + "/"));
  ASSERT_FALSE(response.ok());
  EXPECT_TRUE(response.error().IsNetwork()) << response.error().message();
}

// A kept connection the server drops as the next request arrives (it closed it while idle) gets
// the request once more on a new connection; a new connection that drops is the error itself.
TEST(HttpTransportTest, ARequestDroppedOnAReusedConnectionIsSentOnceMore) {
  NoProxy no_proxy;
  std::atomic<int> calls{0};
  FakeHttpServer server([&](const FakeRequest& request) {
    FakeResponse response = FakeResponse::Text(request.target);
    // The increment comes first in the condition, so every request is counted, those to "/always"
    // included. Request 1 is answered, request 2 is dropped on the kept connection and request 3
    // is its repeat on a new one, which makes 2 connections and 3 calls.
    response.drop = ++calls == 2 || request.Path() == "/always";
    return response;
  });
  HttpTransport transport;
  ASSERT_OK(transport.RoundTrip(MakeRequest("POST", server.url() + "/first", "a")));
  auto again = transport.RoundTrip(MakeRequest("POST", server.url() + "/second", "b"));
  ASSERT_OK(again);
  EXPECT_EQ(again->body, "/second");
  EXPECT_EQ(server.connections(), 2);
  EXPECT_EQ(calls.load(), 3);

  // Sent once more at most: the new connection's drop is the answer.
  auto dropped = transport.RoundTrip(MakeRequest("POST", server.url() + "/always", "c"));
  ASSERT_FALSE(dropped.ok());
  EXPECT_EQ(dropped.error().message(), "POST " + server.url() + "/always: Empty reply from server");
  // Request 4 went out on the kept connection and was dropped, request 5 on a new one and was
  // dropped too; there is no sixth.
  EXPECT_EQ(calls.load(), 5);
}

TEST(HttpTransportTest, TimeoutsAreNetworkErrorsMarkedAsTimeouts) {
  NoProxy no_proxy;
  FakeHttpServer server([](const FakeRequest&) {
    FakeResponse response;
    // Far longer than the 200 ms limits below, so the client's limit has to end the wait.
    response.delay = 30s;
    return response;
  });
  // The request's own limit.
  HttpTransport transport;
  Request request = MakeRequest("GET", server.url() + "/slow");
  request.timeout = 200ms;
  auto response = transport.RoundTrip(request);
  ASSERT_FALSE(response.ok());
  EXPECT_TRUE(response.error().IsNetwork());
  EXPECT_TRUE(response.error().is_timeout()) << response.error().message();

  // The transport's default limit.
  TransportOptions options;
  options.timeout = 200ms;
  HttpTransport limited(options);
  // This request sets no timeout of its own, so the one from the options applies.
  response = limited.RoundTrip(MakeRequest("GET", server.url() + "/slow"));
  ASSERT_FALSE(response.ok());
  EXPECT_TRUE(response.error().is_timeout()) << response.error().message();
}

TEST(HttpTransportTest, CancellationReturnsAtOnceWithTheContextError) {
  NoProxy no_proxy;
  FakeHttpServer server([](const FakeRequest&) {
    FakeResponse response;
    response.delay = 60s;  // a long poll that never answers in time
    return response;
  });
  HttpTransport transport;
  auto closer = std::make_shared<closer::Closer>();
  Request request = MakeRequest("POST", server.url() + "/poll");
  request.context = closer;
  std::thread canceller([&] {
    // Cancels only once the server has recorded the request, so the close interrupts a wait
    // already under way rather than stopping the request from being sent.
    EXPECT_TRUE(brimhaven::testing::Eventually([&] { return !server.requests().empty(); }));
    (void)closer->Close();
  });
  auto started = std::chrono::steady_clock::now();
  auto response = transport.RoundTrip(request);
  // Joined before the first ASSERT, since an early return with the thread still joinable would end
  // the program.
  canceller.join();
  ASSERT_FALSE(response.ok());
  EXPECT_TRUE(response.error().IsCanceled());
  EXPECT_EQ(response.error().message(), "context canceled");
  // Well before the server would have answered.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);

  // Already cancelled: nothing is sent.
  size_t before = server.requests().size();
  // The same request again, with its context already closed; the server's count must not change.
  EXPECT_TRUE(transport.RoundTrip(request).error().IsCanceled());
  EXPECT_EQ(server.requests().size(), before);

  // A deadline context gives its own error.
  request.context = closer::WithTimeout(closer::Background(), 100ms);
  // The deadline passes long before the 60 second answer, and the message is the context's own
  // rather than the one for a transport timeout.
  response = transport.RoundTrip(request);
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().message(), "context deadline exceeded");
}

TEST(HttpTransportTest, HonoursProxyVariables) {
  FakeHttpServer proxy([](const FakeRequest&) { return FakeResponse::Text("from proxy"); });
  // Has to come before `http_proxy`, because it clears that same variable and would undo the
  // setting.
  NoProxy clean;
  ScopedEnv http_proxy("http_proxy", proxy.url());
  ScopedEnv no_proxy("no_proxy", std::nullopt);
  ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
  HttpTransport transport;
  // 192.0.2.0/24 is reserved for documentation: only the proxy can answer.
  Request request = MakeRequest("GET", "http://192.0.2.10/a/../b?x=1");
  request.timeout = 5s;
  auto response = transport.RoundTrip(request);
  ASSERT_OK(response);
  EXPECT_EQ(response->body, "from proxy");
  ASSERT_EQ(proxy.requests().size(), 1u);
  // A proxy is sent the whole URL as the target, with the path still as given.
  EXPECT_EQ(proxy.requests()[0].target, "http://192.0.2.10/a/../b?x=1");

  // Uppercase HTTP_PROXY is ignored (as curl always did, against header injection in CGI programs).
  {
    // The lowercase variable is cleared here, so only the uppercase one could lead to the proxy.
    // The proxy's count staying at 1 shows that it was not used.
    ScopedEnv lower("http_proxy", std::nullopt);
    ScopedEnv upper("HTTP_PROXY", proxy.url());
    FakeHttpServer direct;
    ASSERT_OK(transport.RoundTrip(MakeRequest("GET", direct.url() + "/upper")));
    EXPECT_EQ(direct.requests().size(), 1u);
    EXPECT_EQ(proxy.requests().size(), 1u);
  }

  // no_proxy exempts the host.
  ScopedEnv exempt("no_proxy", "127.0.0.1");
  FakeHttpServer direct;
  ASSERT_OK(transport.RoundTrip(MakeRequest("GET", direct.url() + "/direct")));
  EXPECT_EQ(direct.requests().size(), 1u);
  EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST(HttpTransportTest, RejectsHeaderInjection) {
  NoProxy no_proxy;
  FakeHttpServer server;
  HttpTransport transport;
  Request request = MakeRequest("GET", server.url() + "/");
  // Written as it stands, the CRLF would end this field and start a second one.
  request.headers.Add("X-Bad", "a\r\nX-Injected: 1");
  auto response = transport.RoundTrip(request);
  ASSERT_FALSE(response.ok());
  // Not a network error, because the request is refused before anything is sent; the server's
  // empty list confirms it.
  EXPECT_FALSE(response.error().IsNetwork());
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpTransportTest, ConcurrentRequestsShareTheTransport) {
  NoProxy no_proxy;
  FakeHttpServer server(
      [](const FakeRequest& request) { return FakeResponse::Text(request.target); });
  auto transport = DefaultTransport();
  // Each call returns the same instance, so callers that use the default share its connections.
  EXPECT_EQ(transport, DefaultTransport());
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        std::string path = "/t" + std::to_string(t) + "/" + std::to_string(i);
        auto response = transport->RoundTrip(MakeRequest("GET", server.url() + path));
        // Comparing the body with the path would catch an answer delivered to the wrong thread.
        // Failures are simply not counted, so they show up as a total below 4 × 10 = 40.
        if (response.ok() && response->body == path) good++;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good.load(), 40);
  // At most four requests are in flight at a time, so more than four connections would mean that
  // idle ones were not reused. Fewer is fine when the threads do not overlap.
  EXPECT_LE(server.connections(), 4);
}

}  // namespace
}  // namespace brimhaven::aws::http
