// The proxy fallback transport against tools/local-aws with a real HTTP proxy (tinyproxy) in
// front of it: the stack's fault injection breaks the direct path, the AWS client's retry reaches
// the proxy, and tinyproxy's log tells which requests went through it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "aws/client/session.h"
#include "aws/http/http_transport.h"
#include "aws/services/dynamodb/client.h"
#include "manager/manager.h"
#include "manager/proxy_transport.h"
#include "resource/aws_configurer.h"
#include "tests/integration/proxy/tinyproxy.h"
#include "tests/manager/proxy/fakes.h"
#include "tests/support/local_stack.h"
#include "tests/support/test_util.h"

namespace brimhaven::manager {
namespace {

using namespace std::chrono_literals;
using brimhaven::testing::ScopedEnv;
using brimhaven::testing::TheLocalStack;
using brimhaven::testing::Tinyproxy;
using nlohmann::json;
using testing::CountLines;
using testing::Eventually;
using testing::kSwitchBack;
using testing::kSwitchToProxy;
using testing::RecordingLogger;
using testing::RecordingProxyStatter;

std::vector<json> Recorded(const std::string& service, const std::string& operation) {
  std::vector<json> out;
  for (const auto& r : TheLocalStack()->Requests()) {
    if (r["service"] == service && r["operation"] == operation) out.push_back(r);
  }
  return out;
}

class ProxyIntegrationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { proxy_ = Tinyproxy::Start().release(); }
  static void TearDownTestSuite() {
    delete proxy_;
    proxy_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(TheLocalStack(), nullptr);
    TheLocalStack()->Reset();
    proxied_before_ = proxy_->Requests().size();
  }

  // Requests tinyproxy took since the test began.
  std::vector<std::string> Proxied() const {
    auto all = proxy_->Requests();
    return {all.begin() + static_cast<std::ptrdiff_t>(proxied_before_), all.end()};
  }

  // A DynamoDB client whose transport is a wrapper over a fresh direct transport (no pooled
  // connection, so a dropped connection is not quietly resent by the transport) and tinyproxy.
  std::shared_ptr<aws::dynamodb::Client> ClientThroughWrapper(const std::string& proxyURL,
                                                              std::chrono::nanoseconds period) {
    WrappedRoundTripperOptions options;
    options.ProxyURL = proxyURL;
    options.Logger = logger_;
    options.Statter = statter_;
    options.proxyDuration = period;
    options.DirectTransport = std::make_shared<aws::http::HttpTransport>();
    wrapper_ = std::make_shared<wrappedRoundTripper>(std::move(options));
    aws::Config config;
    config.http_client = wrapper_;
    aws::client::SessionOptions sessionOptions;
    sessionOptions.retry_base_delay = 10ms;
    auto session = aws::client::Session::New(config, sessionOptions);
    EXPECT_OK(session);
    return std::make_shared<aws::dynamodb::Client>(*session);
  }

  static inline Tinyproxy* proxy_ = nullptr;
  std::size_t proxied_before_ = 0;
  // Direct requests must not find a proxy of the machine's own.
  ScopedEnv http_proxy_{"http_proxy", std::nullopt};
  ScopedEnv https_proxy_{"https_proxy", std::nullopt};
  ScopedEnv all_proxy_{"all_proxy", std::nullopt};
  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
  std::shared_ptr<RecordingProxyStatter> statter_ = std::make_shared<RecordingProxyStatter>();
  std::shared_ptr<wrappedRoundTripper> wrapper_;
};

TEST_F(ProxyIntegrationTest, ADroppedConnectionSwitchesAndTheRetryGoesThroughTheProxy) {
  auto dynamo = ClientThroughWrapper(proxy_->url(), 2s);
  TheLocalStack()->InjectFault("dynamodb", "ListTables", 1, "drop");

  auto tables = dynamo->ListTables({}, closer::Background());
  ASSERT_OK(tables);
  EXPECT_FALSE(tables->TableNames.empty());
  EXPECT_TRUE(logger_->Has("INFO manager: switching to use proxy http client for 2s"));
  auto proxied = Proxied();
  ASSERT_EQ(proxied.size(), 1u);
  EXPECT_EQ(proxied[0], "POST " + TheLocalStack()->endpoint() + "/ HTTP/1.1");
  auto recorded = Recorded("dynamodb", "ListTables");
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0]["fault"], "drop");
  EXPECT_EQ(recorded[1]["status"], 200);
  EXPECT_EQ(statter_->Count("Inc"), 1);
  EXPECT_EQ(statter_->Count("Timing"), 1);
  EXPECT_EQ(statter_->calls()[0].name, "unknownPop.proxy.requests");

  // After the period, requests go direct again.
  ASSERT_TRUE(Eventually([&] { return logger_->Has(kSwitchBack); }));
  ASSERT_OK(dynamo->ListTables({}, closer::Background()));
  EXPECT_EQ(Proxied().size(), 1u);
  EXPECT_EQ(Recorded("dynamodb", "ListTables").size(), 3u);
  EXPECT_EQ(statter_->Count("Inc"), 1);
}

TEST_F(ProxyIntegrationTest, AnHttpErrorOnTheDirectPathDoesNotSwitch) {
  auto dynamo = ClientThroughWrapper(proxy_->url(), 2s);
  TheLocalStack()->InjectFault("dynamodb", "ListTables", 1, "500");
  ASSERT_OK(dynamo->ListTables({}, closer::Background()));  // the client's retry, direct
  EXPECT_EQ(Recorded("dynamodb", "ListTables").size(), 2u);
  EXPECT_TRUE(Proxied().empty());
  EXPECT_FALSE(wrapper_->ProxyInUse());
  EXPECT_TRUE(logger_->lines().empty());
  EXPECT_TRUE(statter_->calls().empty());
}

TEST_F(ProxyIntegrationTest, TwoRequestsFailingTogetherMayBothSwitch) {
  auto dynamo = ClientThroughWrapper(proxy_->url(), 1s);
  TheLocalStack()->InjectFault("dynamodb", "ListTables", 2, "drop");
  std::atomic<int> ready{0};
  auto send = [&] {
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
    EXPECT_OK(dynamo->ListTables({}, closer::Background()));
  };
  std::thread a(send);
  std::thread b(send);
  a.join();
  b.join();

  int switches = CountLines(*logger_, kSwitchToProxy);
  EXPECT_GE(switches, 1);
  EXPECT_LE(switches, 2);
  EXPECT_GE(Proxied().size(), 2u);  // both retries went through the proxy
  EXPECT_EQ(statter_->Count("Inc"), statter_->Count("Timing"));
  EXPECT_GE(statter_->Count("Inc"), 2);
  // Every switch has its own timer, and each ends its period.
  ASSERT_TRUE(Eventually([&] { return CountLines(*logger_, kSwitchBack) == switches; }));
  EXPECT_FALSE(wrapper_->ProxyInUse());
}

TEST_F(ProxyIntegrationTest, AnUnparsableProxyURLFailsEveryRequestAndSendsNothing) {
  auto dynamo = ClientThroughWrapper("http://[::1:" + proxy_->url().substr(17), 2s);
  auto first = dynamo->ListTables({}, closer::Background());
  auto second = dynamo->ListTables({}, closer::Background());
  ASSERT_FALSE(first.ok());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(first.error().message().rfind("invalid proxy URL \"http://[::1:", 0), 0u)
      << first.error().message();
  EXPECT_TRUE(second.error().Is(first.error()));
  EXPECT_TRUE(Proxied().empty());
  EXPECT_TRUE(Recorded("dynamodb", "ListTables").empty());
  EXPECT_TRUE(logger_->lines().empty());
}

// A manager built with a proxy URL writes and reads secrets through the wrapper: direct at
// first, through tinyproxy once the direct path fails. The heartbeat's reports go direct.
TEST_F(ProxyIntegrationTest, AManagerWithAProxyURLReadsAndWritesThroughIt) {
  auto callers = std::make_shared<aws::Config>(resource::AWSConfig(nullptr, {}));
  auto before = callers->http_client;
  manager::Config cfg;
  cfg.Environment = "local";
  cfg.ServiceName = "proxy-integration-test";
  cfg.AWSConfig = callers;
  cfg.ProxyURL = proxy_->url();
  cfg.Pop = "test-pop";
  cfg.Logger = logger_;
  auto m = Manager::NewWithProxyStatter(cfg, statter_);
  ASSERT_NE(std::dynamic_pointer_cast<wrappedRoundTripper>(callers->http_client), nullptr);

  Secret one;
  one.Name = "proxy/e2e/one";
  one.Plaintext = ToSecureBytes("first value");
  ASSERT_OK(m->Put(one));
  EXPECT_TRUE(Proxied().empty());

  // The main table's read fails twice on the direct path (the transport may resend a dropped
  // request once on its own); the retries reach the stack through tinyproxy.
  TheLocalStack()->InjectFault("dynamodb", "Query", 2, "drop");
  auto got = m->Get("proxy/e2e/one");
  ASSERT_OK(got);
  ASSERT_NE(*got, nullptr);
  EXPECT_EQ(std::string((*got)->Plaintext.begin(), (*got)->Plaintext.end()), "first value");
  EXPECT_TRUE(logger_->Has("INFO manager: switching to use proxy http client for 5m0s"));
  std::size_t afterGet = Proxied().size();
  EXPECT_GE(afterGet, 2u);  // the read's retry and KMS Decrypt

  Secret two;
  two.Name = "proxy/e2e/two";
  two.Plaintext = ToSecureBytes("second value");
  ASSERT_OK(m->Post(two));
  auto gotTwo = m->Get("proxy/e2e/two");
  ASSERT_OK(gotTwo);
  ASSERT_NE(*gotTwo, nullptr);
  EXPECT_EQ(std::string((*gotTwo)->Plaintext.begin(), (*gotTwo)->Plaintext.end()), "second value");
  // Post: Query, GenerateDataKey, three PutItems; Get: Query, Decrypt.
  EXPECT_GE(Proxied().size(), afterGet + 7);
  EXPECT_EQ(statter_->Count("Inc"), static_cast<int>(Proxied().size()));
  EXPECT_EQ(statter_->Count("Timing"), static_cast<int>(Proxied().size()));
  for (const auto& call : statter_->calls()) {
    EXPECT_TRUE(call.name == "test-pop.proxy.requests" || call.name == "test-pop.proxy.requestTime")
        << call.name;
  }

  ASSERT_OK(m->CleanUp());  // the last heartbeat report, direct
  EXPECT_FALSE(TheLocalStack()->Heartbeats().empty());
  for (const auto& line : Proxied()) {
    EXPECT_EQ(line, "POST " + TheLocalStack()->endpoint() + "/ HTTP/1.1");
  }
}

}  // namespace
}  // namespace brimhaven::manager
