// The proxy fallback transport over scripted transports: when it switches, where requests go,
// what it counts and logs, how its first request's outcome sticks, and many threads sending
// while the timers fire.

#include "manager/proxy_transport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "aws/config.h"
#include "closer/signal.h"
#include "manager/config.h"
#include "tests/manager/proxy/fakes.h"
#include "tests/support/fake_env.h"
#include "tests/support/test_util.h"

namespace brimhaven::manager {
namespace {

using namespace std::chrono_literals;
using aws::http::Request;
using aws::http::Response;
using brimhaven::testing::FakeEnv;
using testing::CountLines;
using testing::Eventually;
using testing::kSwitchBack;
using testing::kSwitchToProxy;
using testing::RecordingLogger;
using testing::RecordingProxyStatter;
using testing::ScriptedTransport;

Request SomeRequest() {
  Request request;
  request.method = "POST";
  request.url.scheme = "https";
  request.url.host = "dynamodb.us-west-2.amazonaws.com";
  request.url.path = "/";
  return request;
}

Result<Response> Status(int status) {
  Response response;
  response.status = status;
  return response;
}

// A wrapper over two scripted transports, with a recording logger and statter, on a fake clock:
// a period ends when the test advances the clock past it.
struct Fixture {
  std::shared_ptr<FakeEnv> env = std::make_shared<FakeEnv>();
  std::shared_ptr<ScriptedTransport> direct;
  std::shared_ptr<ScriptedTransport> proxy;
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  std::shared_ptr<RecordingProxyStatter> statter;
  std::shared_ptr<wrappedRoundTripper> rt;

  Fixture(ScriptedTransport::Answer directAnswer, ScriptedTransport::Answer proxyAnswer,
          std::chrono::nanoseconds period, std::string pop = "", Error statFailure = Error(),
          bool withStatter = true)
      : direct(std::make_shared<ScriptedTransport>(std::move(directAnswer))),
        proxy(std::make_shared<ScriptedTransport>(std::move(proxyAnswer))),
        statter(std::make_shared<RecordingProxyStatter>(std::move(statFailure))) {
    WrappedRoundTripperOptions options;
    options.ProxyURL = "http://127.0.0.1:3128";
    options.Pop = std::move(pop);
    options.Logger = logger;
    if (withStatter) options.Statter = statter;
    options.proxyDuration = period;
    options.Env = env;
    options.DirectTransport = direct;
    options.MakeProxyTransport = [p = proxy](const std::string&) { return p; };
    rt = std::make_shared<wrappedRoundTripper>(std::move(options));
  }
  // Ends the periods still running, so that no timer is left asleep.
  ~Fixture() { env->Advance(std::chrono::hours(24)); }

  // Waits for the timer of the last switch to go to sleep, then ends its period.
  void EndThePeriod(std::chrono::nanoseconds period) {
    ASSERT_TRUE(env->WaitForSleepers(1));
    env->Advance(period);
    ASSERT_TRUE(Eventually([&] { return logger->Has(kSwitchBack); }));
  }
};

Result<Response> Refused(const Request&) {
  return Error::Network("POST https://dynamodb.us-west-2.amazonaws.com/: Couldn't connect");
}

TEST(ProxyTransportTest, NetworkErrorSwitchesToTheProxyForThePeriod) {
  const Error refused = Error::Network("connection refused");
  int failures = 1;
  Fixture f(
      [&](const Request&) -> Result<Response> {
        if (failures-- > 0) return refused;
        return Status(200);
      },
      ScriptedTransport::Ok, 300ms);

  auto first = f.rt->RoundTrip(SomeRequest());
  ASSERT_FALSE(first.ok());
  EXPECT_TRUE(first.error().Is(refused));  // returned as the direct transport gave it
  EXPECT_EQ(f.direct->sent(), 1);          // and not sent again
  EXPECT_EQ(f.proxy->sent(), 0);
  EXPECT_TRUE(f.rt->ProxyInUse());
  EXPECT_TRUE(f.logger->Has("INFO manager: switching to use proxy http client for 300ms"));

  ASSERT_OK(f.rt->RoundTrip(SomeRequest()));
  EXPECT_EQ(f.proxy->sent(), 1);
  EXPECT_EQ(f.direct->sent(), 1);

  ASSERT_TRUE(f.env->WaitForSleepers(1));
  f.env->Advance(299ms);  // not quite the period yet
  EXPECT_TRUE(f.rt->ProxyInUse());
  ASSERT_OK(f.rt->RoundTrip(SomeRequest()));
  EXPECT_EQ(f.proxy->sent(), 2);
  f.EndThePeriod(1ms);
  EXPECT_FALSE(f.rt->ProxyInUse());
  ASSERT_OK(f.rt->RoundTrip(SomeRequest()));
  EXPECT_EQ(f.direct->sent(), 2);
  EXPECT_EQ(f.proxy->sent(), 2);
  EXPECT_EQ(CountLines(*f.logger, kSwitchToProxy), 1);
}

TEST(ProxyTransportTest, OnlyNetworkErrorsOfTheDirectPathSwitch) {
  static const struct {
    const char* name;
    std::function<Result<Response>()> answer;
    bool switches;
  } cases[] = {
      {"refused", [] { return Result<Response>(Error::Network("connection refused")); }, true},
      {"timeout", [] { return Result<Response>(Error::Network("timed out", true)); }, true},
      {"status 500", [] { return Status(500); }, false},
      {"status 503", [] { return Status(503); }, false},
      {"plain error", [] { return Result<Response>(Error::New("invalid header field")); }, false},
      {"canceled", [] { return Result<Response>(Error::Canceled()); }, false},
  };
  for (const auto& c : cases) {
    Fixture f([&](const Request&) { return c.answer(); }, ScriptedTransport::Ok, 5min);
    (void)f.rt->RoundTrip(SomeRequest());
    EXPECT_EQ(f.rt->ProxyInUse(), c.switches) << c.name;
    EXPECT_EQ(CountLines(*f.logger, kSwitchToProxy), c.switches ? 1 : 0) << c.name;
    EXPECT_TRUE(f.statter->calls().empty()) << c.name;
  }
}

TEST(ProxyTransportTest, TheDefaultPeriodIsFiveMinutes) {
  Fixture f(Refused, ScriptedTransport::Ok, 0ns);
  (void)f.rt->RoundTrip(SomeRequest());
  EXPECT_TRUE(f.logger->Has("INFO manager: switching to use proxy http client for 5m0s"));
}

TEST(ProxyTransportTest, CountsAndTimesEachSuccessThroughTheProxy) {
  std::shared_ptr<FakeEnv> env;
  Fixture f(
      Refused,
      [&](const Request&) {
        env->Advance(20ms);  // the time the request takes
        return Status(404);  // an answer, whatever its status
      },
      5min);
  env = f.env;
  (void)f.rt->RoundTrip(SomeRequest());
  ASSERT_OK(f.rt->RoundTrip(SomeRequest()));
  ASSERT_OK(f.rt->RoundTrip(SomeRequest()));

  auto calls = f.statter->calls();
  ASSERT_EQ(calls.size(), 4u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(calls[2 * i].op, "Inc");
    EXPECT_EQ(calls[2 * i].name, "unknownPop.proxy.requests");
    EXPECT_EQ(calls[2 * i].value, 1);
    EXPECT_EQ(calls[2 * i].rate, 1.0f);
    EXPECT_EQ(calls[2 * i + 1].op, "Timing");
    EXPECT_EQ(calls[2 * i + 1].name, "unknownPop.proxy.requestTime");
    EXPECT_EQ(calls[2 * i + 1].value, 20);  // whole milliseconds of the request
    EXPECT_EQ(calls[2 * i + 1].rate, 1.0f);
  }
  // Nothing about stats in the log when they were sent.
  EXPECT_EQ(CountLines(*f.logger, "WARN"), 0);
}

TEST(ProxyTransportTest, FailedStatsAreLoggedAndTheAnswerStands) {
  Fixture f(Refused, ScriptedTransport::Ok, 5min, "pdx", Error::New("statsd down"));
  (void)f.rt->RoundTrip(SomeRequest());
  auto response = f.rt->RoundTrip(SomeRequest());
  ASSERT_OK(response);
  EXPECT_EQ(response->status, 200);
  auto calls = f.statter->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "pdx.proxy.requests");
  EXPECT_EQ(calls[1].name, "pdx.proxy.requestTime");
  EXPECT_EQ(CountLines(*f.logger, "WARN failed to send stats: statsd down"), 2);
}

TEST(ProxyTransportTest, WithoutAStatterNothingIsLoggedAboutStats) {
  Fixture f(Refused, ScriptedTransport::Ok, 5min, "", Error(), /*withStatter=*/false);
  (void)f.rt->RoundTrip(SomeRequest());
  ASSERT_OK(f.rt->RoundTrip(SomeRequest()));
  EXPECT_EQ(f.logger->lines(),
            std::vector<std::string>{"INFO manager: switching to use proxy http client for 5m0s"});
}

TEST(ProxyTransportTest, FailuresThroughTheProxyNeitherSwitchNorCount) {
  Fixture f(Refused, Refused, 300ms);
  (void)f.rt->RoundTrip(SomeRequest());
  for (int i = 0; i < 3; ++i) {
    auto failed = f.rt->RoundTrip(SomeRequest());
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().IsNetwork());
  }
  EXPECT_EQ(f.proxy->sent(), 3);
  EXPECT_TRUE(f.statter->calls().empty());
  EXPECT_EQ(CountLines(*f.logger, kSwitchToProxy), 1);
  // The period is not extended: the one timer ends it.
  ASSERT_TRUE(f.env->WaitForSleepers(1));
  EXPECT_EQ(f.env->sleeps(), 1);  // the one timer
  f.EndThePeriod(300ms);
  EXPECT_FALSE(f.rt->ProxyInUse());
}

// The path a request took decides, not the flag once the answer is back: a direct request that
// ends while another request has switched is no proxy request, and a proxied request that fails
// after the period ended starts no new period.
TEST(ProxyTransportTest, AnswersCountByThePathTheyTook) {
  closer::Signal directStarted;
  closer::Signal releaseDirect;
  int directCalls = 0;
  std::mutex mutex;
  Fixture f(
      [&](const Request&) -> Result<Response> {
        int n;
        {
          std::lock_guard<std::mutex> lock(mutex);
          n = ++directCalls;
        }
        if (n == 1) {  // the slow one
          directStarted.Give();
          releaseDirect.Wait();
          return Status(200);
        }
        return Error::Network("connection reset");
      },
      ScriptedTransport::Ok, 5min);

  std::thread slow([&] { EXPECT_OK(f.rt->RoundTrip(SomeRequest())); });
  directStarted.Wait();
  (void)f.rt->RoundTrip(SomeRequest());  // fails directly and switches
  ASSERT_TRUE(f.rt->ProxyInUse());
  releaseDirect.Give();
  slow.join();
  EXPECT_TRUE(f.statter->calls().empty());
}

TEST(ProxyTransportTest, AProxiedFailureAfterThePeriodStartsNoNewOne) {
  closer::Signal proxyStarted;
  closer::Signal releaseProxy;
  Fixture f(
      Refused,
      [&](const Request&) -> Result<Response> {
        proxyStarted.Give();
        releaseProxy.Wait();
        return Error::Network("connection reset by proxy");
      },
      1s);
  (void)f.rt->RoundTrip(SomeRequest());
  std::thread proxied([&] { EXPECT_FALSE(f.rt->RoundTrip(SomeRequest()).ok()); });
  proxyStarted.Wait();
  f.EndThePeriod(1s);
  releaseProxy.Give();
  proxied.join();
  EXPECT_FALSE(f.rt->ProxyInUse());
  EXPECT_EQ(CountLines(*f.logger, kSwitchToProxy), 1);
}

TEST(ProxyTransportTest, AFailedStartFailsEveryRequestAlikeAndSendsNothing) {
  static const struct {
    const char* url;
    const char* message;  // the error's text (passwords never shown)
  } cases[] = {
      {"", "proxyURL not provided"},
      {"proxy.internal:3128", "invalid proxy URL \"proxy.internal:3128\": Unsupported URL scheme"},
      {"http://[::1:3128", "invalid proxy URL \"http://[::1:3128\": Bad IPv6 address"},
      {"http://proxy:99999",
       "invalid proxy URL \"http://proxy:99999\": Port number was not a "
       "decimal number between 0 and 65535"},
      {"http://user:s3cret@pro xy:3128",
       "invalid proxy URL \"http://user:xxxxx@pro xy:3128\": Bad hostname"},
      {"socks5://127.0.0.1:1080",
       "invalid proxy URL \"socks5://127.0.0.1:1080\": Unsupported URL scheme"},
      {"ftp://127.0.0.1:21",
       "invalid proxy URL \"ftp://127.0.0.1:21\": scheme must be http or https"},
      {"http://127.0.0.1:3128/path",
       "invalid proxy URL \"http://127.0.0.1:3128/path\": a proxy address has no path, query or "
       "fragment"},
      {"http://:3128", "invalid proxy URL \"http://:3128\": No host part in the URL"},
  };
  for (const auto& c : cases) {
    auto direct = std::make_shared<ScriptedTransport>(ScriptedTransport::Ok);
    int built = 0;
    WrappedRoundTripperOptions options;
    options.ProxyURL = c.url;
    options.DirectTransport = direct;
    options.MakeProxyTransport = [&](const std::string&) {
      ++built;
      return std::make_shared<ScriptedTransport>(ScriptedTransport::Ok);
    };
    wrappedRoundTripper rt(std::move(options));
    auto first = rt.RoundTrip(SomeRequest());
    auto second = rt.RoundTrip(SomeRequest());
    ASSERT_FALSE(first.ok()) << c.url;
    EXPECT_EQ(first.error().message(), c.message) << c.url;
    EXPECT_TRUE(second.error().Is(first.error())) << c.url;  // the remembered outcome
    EXPECT_EQ(direct->sent(), 0) << c.url;
    EXPECT_EQ(built, 0) << c.url;
  }
}

TEST(ProxyTransportTest, AcceptedProxyAddresses) {
  for (const char* url : {"http://127.0.0.1:3128", "https://proxy.internal", "HTTP://Proxy:8080/",
                          "http://user:p%40ss@[::1]:3128", "http://proxy.internal:3128"}) {
    auto direct = std::make_shared<ScriptedTransport>(ScriptedTransport::Ok);
    WrappedRoundTripperOptions options;
    options.ProxyURL = url;
    options.DirectTransport = direct;
    wrappedRoundTripper rt(std::move(options));
    EXPECT_OK(rt.RoundTrip(SomeRequest())) << url;
    EXPECT_EQ(direct->sent(), 1) << url;
  }
}

// Many threads send while timers keep firing: every answer through the proxy is counted once,
// every switch is ended by its own timer, and nothing races (run under ThreadSanitizer).
TEST(ProxyTransportTest, ManyThreadsSendWhileTimersFire) {
  Fixture f([](const Request&) { return Result<Response>(Error::Network("connection reset")); },
            ScriptedTransport::Ok, 2ms);
  // Moves the clock on while the threads send, ending every period whose timer has gone to sleep.
  std::atomic<bool> sending{true};
  std::thread ticker([&] {
    while (sending.load()) {
      f.env->Advance(2ms);
      std::this_thread::yield();
    }
  });
  std::atomic<int> succeeded{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        if (f.rt->RoundTrip(SomeRequest()).ok()) {
          succeeded.fetch_add(1);
        } else {
          failed.fetch_add(1);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  sending = false;
  ticker.join();

  // Once the last period has ended, a failing request goes direct and switches again. (A timer
  // whose thread had not gone to sleep yet sleeps from a later time: keep advancing.)
  ASSERT_TRUE(Eventually([&] {
    f.env->Advance(2ms);
    return !f.rt->ProxyInUse();
  }));
  EXPECT_FALSE(f.rt->RoundTrip(SomeRequest()).ok());
  failed.fetch_add(1);
  EXPECT_TRUE(f.rt->ProxyInUse());

  EXPECT_EQ(succeeded.load() + failed.load(), 8 * 300 + 1);
  EXPECT_EQ(succeeded.load(), f.proxy->sent());
  EXPECT_EQ(failed.load(), f.direct->sent());
  EXPECT_EQ(f.statter->Count("Inc"), succeeded.load());
  EXPECT_EQ(f.statter->Count("Timing"), succeeded.load());
  int switches = CountLines(*f.logger, kSwitchToProxy);
  EXPECT_GE(switches, 2);
  EXPECT_LE(switches, failed.load());
  ASSERT_TRUE(Eventually([&] {
    f.env->Advance(2ms);
    return CountLines(*f.logger, kSwitchBack) == switches;
  }));
  EXPECT_FALSE(f.rt->ProxyInUse());
}

TEST(ProxyTransportTest, ProxyTransportSettings) {
  auto options = ProxyTransportOptions("http://127.0.0.1:3128");
  aws::http::TransportOptions defaults;
  EXPECT_EQ(options.proxy, "http://127.0.0.1:3128");
  EXPECT_EQ(options.connect_timeout, 30s);
  EXPECT_EQ(options.tcp_keepalive, 30s);
  EXPECT_EQ(options.max_idle_connections, 100u);
  EXPECT_EQ(options.idle_connection_timeout, 90s);
  EXPECT_EQ(options.tls_handshake_timeout, 10s);
  EXPECT_EQ(options.timeout, defaults.timeout);
  EXPECT_EQ(options.stall_timeout, defaults.stall_timeout);
}

TEST(ProxyTransportTest, ConstructionInstallsTheWrapperInTheCallersRecord) {
  auto callers = std::make_shared<aws::Config>();
  auto before = std::make_shared<ScriptedTransport>(ScriptedTransport::Ok);
  callers->http_client = before;

  Config without;
  without.AWSConfig = callers;
  UseProxyFallbackTransport(without, nullptr);
  EXPECT_EQ(callers->http_client, before);

  Config with;
  with.AWSConfig = callers;
  with.ProxyURL = "http://127.0.0.1:3128";
  with.Pop = "pdx";
  UseProxyFallbackTransport(with, std::make_shared<RecordingProxyStatter>());
  EXPECT_EQ(with.AWSConfig, callers);  // the same record, changed in place
  EXPECT_NE(std::dynamic_pointer_cast<wrappedRoundTripper>(callers->http_client), nullptr);
}

}  // namespace
}  // namespace brimhaven::manager
