// The tool against a stack that looks like AWS on the wire: HTTPS under a CA of its own, one
// listener per service, and the CA settings that make the tool trust it; and HTTPS through the
// proxy fallback's CONNECT tunnel (a real tinyproxy).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "aws/client/session.h"
#include "aws/http/http_transport.h"
#include "aws/http/trust_store.h"
#include "aws/services/dynamodb/client.h"
#include "manager/proxy_transport.h"
#include "tests/integration/proxy/tinyproxy.h"
#include "tests/support/local_stack.h"
#include "tests/support/process.h"
#include "tests/support/test_util.h"

namespace brimhaven::testing {
namespace {

class NetworkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Exports the TLS stack's variables (AWS_CA_BUNDLE, AWS_ENDPOINT_URL_<SERVICE>, ...) into
    // this process, so that every run of the tool below talks to it.
    stack_ =
        LocalStack::Start(std::chrono::seconds(60), {"--tls", "--per-service-ports"}).release();
  }
  static void TearDownTestSuite() {
    delete stack_;
    stack_ = nullptr;
  }

  static ProcessResult Brimhaven(const std::vector<std::string>& args,
                                 ProcessOptions options = {}) {
    std::vector<std::string> argv = {
        (BinaryDir() / "cmd" / "brimhaven-cli" / "brimhaven").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    options.env.emplace("AWS_CONFIG_FILE", empty_file_.string());
    options.env.emplace("AWS_SHARED_CREDENTIALS_FILE", empty_file_.string());
    return RunProcess(argv, options);
  }

  static std::map<std::string, int> CountRequests() {
    std::map<std::string, int> counts;
    for (const auto& request : stack_->Requests()) {
      EXPECT_EQ(request["status"], 200) << request.dump();
      counts[request["service"].get<std::string>() + "." +
             request["operation"].get<std::string>()]++;
    }
    return counts;
  }

  static LocalStack* stack_;
  static inline TempDir dir_;
  static inline std::filesystem::path empty_file_ = dir_.WriteFile("empty", "");
};

LocalStack* NetworkTest::stack_ = nullptr;

TEST_F(NetworkTest, CreateAndGetOverTlsWithOneHostPerService) {
  ASSERT_TRUE(stack_->exports().count("AWS_CA_BUNDLE"));
  ASSERT_EQ(stack_->endpoint().rfind("https://127.0.0.1:", 0), 0u);
  const std::string name = "network/tls/secret";
  ProcessResult created = Brimhaven({"create", name, "over tls"});
  ASSERT_EQ(created.exit_code, 0) << created.err;

  stack_->Reset();
  ProcessResult got = Brimhaven({"get", name});
  ASSERT_EQ(got.exit_code, 0) << got.err;
  EXPECT_EQ(got.out, "over tls\n");
  EXPECT_EQ(got.err, "");
  // The same requests as over one plain endpoint, each served by its service's own listener
  // (a listener refuses other services' requests, which would show as failed statuses).
  auto counts = CountRequests();
  for (const char* once : {"sts.GetCallerIdentity", "s3.GetObject", "dynamodb.Query", "kms.Decrypt",
                           "inventory.Heartbeat"}) {
    EXPECT_EQ(counts[once], 1) << once;
  }
  EXPECT_GE(counts["sts.AssumeRole"], 2);  // the document reader and the inventory role
}

TEST_F(NetworkTest, TrustComesFromTheCABundleSettings) {
  const std::string name = "network/tls/trust";
  ASSERT_EQ(Brimhaven({"create", name, "trusted"}).exit_code, 0);
  const std::string ca = stack_->exports().at("AWS_CA_BUNDLE");
  TempDir dir;
  int configs = 0;
  auto config_with = [&](const std::string& profile, const std::string& bundle) {
    return dir
        .WriteFile("config-" + std::to_string(++configs),
                   (profile == "default" ? "[default]\n" : "[profile " + profile + "]\n") +
                       "ca_bundle = " + bundle + "\n")
        .string();
  };
  const std::string not_pem = dir.WriteFile("not.pem", "no certificates here\n").string();
  struct Case {
    std::string label;
    std::map<std::string, std::optional<std::string>> env;
    bool ok;
    std::string message;  // in standard error when it fails
  } cases[] = {
      {"AWS_CA_BUNDLE", {}, true, ""},
      {"ca_bundle of the default profile",
       {{"AWS_CA_BUNDLE", std::nullopt}, {"AWS_CONFIG_FILE", config_with("default", ca)}},
       true,
       ""},
      {"ca_bundle of AWS_PROFILE",
       {{"AWS_CA_BUNDLE", std::nullopt},
        {"AWS_PROFILE", "dev"},
        {"AWS_CONFIG_FILE", config_with("dev", ca)}},
       true,
       ""},
      {"AWS_CA_BUNDLE wins over ca_bundle",
       {{"AWS_CONFIG_FILE", config_with("default", "/nonexistent/ca.pem")}},
       true,
       ""},
      {"the system's anchors only", {{"AWS_CA_BUNDLE", std::nullopt}}, false, "certificate"},
      {"a missing bundle",
       {{"AWS_CA_BUNDLE", "/nonexistent/ca.pem"}},
       false,
       "cannot read CA bundle /nonexistent/ca.pem: No such file or directory (set by "
       "AWS_CA_BUNDLE)"},
      {"a bundle without certificates",
       {{"AWS_CA_BUNDLE", std::nullopt}, {"AWS_CONFIG_FILE", config_with("default", not_pem)}},
       false,
       "CA bundle " + not_pem + " holds no PEM certificate (set by ca_bundle of profile default)"},
  };
  for (const auto& c : cases) {
    ProcessOptions options;
    options.env = c.env;
    ProcessResult got = Brimhaven({"get", name}, options);
    if (c.ok) {
      EXPECT_EQ(got.exit_code, 0) << c.label << ": " << got.err;
      EXPECT_EQ(got.out, "trusted\n") << c.label;
    } else {
      EXPECT_EQ(got.exit_code, 1) << c.label;
      EXPECT_EQ(got.out, "") << c.label;
      EXPECT_NE(got.err.find(c.message), std::string::npos) << c.label << ": " << got.err;
    }
  }
}

// The proxy fallback over TLS: once the direct path drops a connection, the AWS client's retry
// goes through tinyproxy in a CONNECT tunnel, and TLS inside it is verified end to end against the
// service's own host with the process's CA settings (AWS_CA_BUNDLE here), not against the proxy.
TEST_F(NetworkTest, HttpsThroughTheProxyIsATunnelVerifiedEndToEnd) {
  using namespace std::chrono_literals;
  ScopedEnv http_proxy{"http_proxy", std::nullopt};
  ScopedEnv https_proxy{"https_proxy", std::nullopt};
  ScopedEnv all_proxy{"all_proxy", std::nullopt};
  auto proxy = Tinyproxy::Start();
  const std::string endpoint = stack_->exports().at("AWS_ENDPOINT_URL_DYNAMODB");
  ASSERT_EQ(endpoint.rfind("https://", 0), 0u);
  const std::string tunnel = "CONNECT " + endpoint.substr(8) + " HTTP/1.1";

  manager::WrappedRoundTripperOptions options;
  options.ProxyURL = proxy->url();
  options.proxyDuration = 1min;
  // A direct transport of its own: no pooled connection for the transport to resend on quietly.
  options.DirectTransport = std::make_shared<aws::http::HttpTransport>();
  aws::Config config;
  config.http_client = std::make_shared<manager::wrappedRoundTripper>(std::move(options));
  aws::client::SessionOptions session_options;
  session_options.retry_base_delay = 10ms;
  auto session = aws::client::Session::New(config, session_options);
  ASSERT_OK(session);
  aws::dynamodb::Client dynamo(*session);

  stack_->Reset();
  stack_->InjectFault("dynamodb", "ListTables", 1, "drop");
  auto tables = dynamo.ListTables({}, closer::Background());
  ASSERT_OK(tables);
  EXPECT_FALSE(tables->TableNames.empty());
  EXPECT_EQ(proxy->Requests(), std::vector<std::string>{tunnel});
  auto recorded = stack_->Requests();
  ASSERT_EQ(recorded.size(), 2u) << recorded.dump();
  EXPECT_EQ(recorded[0]["fault"], "drop");
  EXPECT_EQ(recorded[1]["status"], 200);

  // The same tunnel with the system's anchors only: the tunnel stands, and the handshake with the
  // service refuses its certificate.
  aws::http::TransportOptions untrusting = manager::ProxyTransportOptions(proxy->url());
  untrusting.trust_store = aws::http::TrustStore::System();
  aws::http::Request request;
  request.url = *aws::http::Url::Parse(endpoint + "/");
  auto refused = aws::http::HttpTransport(untrusting).RoundTrip(request);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().IsNetwork()) << refused.error().message();
  EXPECT_FALSE(refused.error().is_timeout()) << refused.error().message();
  EXPECT_NE(refused.error().message().find("certificate"), std::string::npos)
      << refused.error().message();
  EXPECT_EQ(proxy->Requests(), (std::vector<std::string>{tunnel, tunnel}));
}

}  // namespace
}  // namespace brimhaven::testing
