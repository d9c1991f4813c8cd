// The heartbeat against the local inventory: signed reports, stop and flush handshakes.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "inventory/heartbeat/client.h"
#include "resource/aws_configurer.h"
#include "resource/environment.h"
#include "tests/inventory/heartbeat/fakes.h"
#include "tests/support/local_stack.h"
#include "tests/support/test_util.h"

namespace brimhaven::heartbeat {
namespace {

using namespace std::chrono_literals;
using brimhaven::testing::Eventually;
using brimhaven::testing::TheLocalStack;

// A client of the "local" environment, its loop on a thread of the test.
class Reporter {
 public:
  explicit Reporter(Config config, ClientOptions options = {},
                    aws::auth::CredentialsProviderPtr credentials = nullptr) {
    client = New(std::move(credentials), std::move(config), logger, std::move(options));
  }
  ~Reporter() {
    if (loop.joinable()) {
      (void)client->Stop();
      loop.join();
    }
  }
  void StartLoop() {
    loop = std::thread([c = client] { c->Start(); });
    ASSERT_TRUE(brimhaven::testing::Eventually([&] { return client->running(); }));
  }

  std::shared_ptr<testing::RecordingLogger> logger = std::make_shared<testing::RecordingLogger>();
  std::shared_ptr<Client> client;
  std::thread loop;
};

// Leaves URL, Region and Interval unset, for the client to fill in. The host and service values
// reappear literally in the body that SignedReportAsTheInventoryRole expects.
Config LocalConfig() {
  Config config;
  config.Environment = "local";
  config.Host = "host-1";
  config.FQDN = "host-1.example.com";
  config.Service = "svc";
  config.InstanceID = "instance-1";
  config.ManagerVersion = "1.0";
  return config;
}

class HeartbeatIntegrationTest : public ::testing::Test {
 protected:
  // The tests share one local stack and assert exact heartbeat counts, so each begins with a
  // reset.
  void SetUp() override { TheLocalStack()->Reset(); }
};

TEST_F(HeartbeatIntegrationTest, ConfigurationComesFromTheEnvironmentDocument) {
  Reporter reporter(LocalConfig());
  const Config& config = reporter.client->config();
  // LocalConfig sets none of URL, Region and Interval, so these values show what the client took
  // from the environment's document.
  EXPECT_EQ(config.URL, TheLocalStack()->endpoint() + "/inventory");
  EXPECT_EQ(config.Region, "us-west-2");
  EXPECT_EQ(config.Interval, 1h);
  EXPECT_EQ(config.Environment, "local");
}

TEST_F(HeartbeatIntegrationTest, SignedReportAsTheInventoryRole) {
  auto document = resource::GetConfigForEnvironment("local");
  ASSERT_OK(document);
  // As the manager does it: the environment's inventory role over the caller's credentials.
  auto credentials =
      resource::DefaultConfigurer().AWSCredentials(nullptr, {document->InventoryRoleARN});
  Reporter reporter(LocalConfig(), {}, credentials);
  reporter.StartLoop();
  reporter.client->UpdateHeartbeat({"team/<one>", 11, 0});
  // The interval is an hour, so the single heartbeat expected below is the last report, sent on
  // Stop.
  EXPECT_OK(reporter.client->Stop());
  reporter.loop.join();

  auto heartbeats = TheLocalStack()->Heartbeats();
  ASSERT_EQ(heartbeats.size(), 1u);  // recorded only once the signature checked out
  // The fetch time cannot be known in advance, so it is read back from the client, which still
  // holds the record after reporting it.
  auto fetched = reporter.client->snapshot().at(0).FetchedAt;
  // Compared as a whole string, so key order, escaping and the final newline are all part of what
  // is checked.
  EXPECT_EQ(heartbeats[0]["body"],
            "{\"secrets\":[{\"name\":\"team/\\u003cone\\u003e\",\"updated_at\":11,\"fetched_at\":" +
                std::to_string(fetched) +
                "}],\"host\":\"host-1\",\"fqdn\":\"host-1.example.com\",\"service\":\"svc\","
                "\"instance_id\":\"instance-1\",\"manager_version\":\"1.0\"}\n");
  const auto& headers = heartbeats[0]["headers"];
  EXPECT_EQ(headers["content-type"], "application/json");
  // The credential scope of the signature names the region and the service it was made for.
  EXPECT_NE(headers["authorization"].get<std::string>().find("/us-west-2/execute-api/aws4_request"),
            std::string::npos);
  EXPECT_TRUE(headers.contains("x-amz-security-token"));
  // Signed with the inventory role's session (the document may have come from the cache).
  auto roles = TheLocalStack()->AssumedRoles();
  ASSERT_FALSE(roles.empty());
  // Looks at the latest role rather than at a count, since loading the document may or may not
  // have assumed one before.
  EXPECT_EQ(roles.back()["roleArn"], document->InventoryRoleARN);
  EXPECT_NE(headers["authorization"].get<std::string>().find(
                "Credential=" + roles.back()["issuedAccessKeyId"].get<std::string>() + "/"),
            std::string::npos);
  EXPECT_TRUE(reporter.logger->Has("DEBUG Done reporting."));
}

// The same stop sequence as above but without a record: the client confirms the stop and skips the
// request.
TEST_F(HeartbeatIntegrationTest, StopWithNothingFetchedSendsNothing) {
  Reporter reporter(LocalConfig());
  reporter.StartLoop();
  EXPECT_OK(reporter.client->Stop());
  reporter.loop.join();
  EXPECT_TRUE(TheLocalStack()->Heartbeats().empty());
  EXPECT_TRUE(reporter.logger->Has("DEBUG Nothing to report."));
}

TEST_F(HeartbeatIntegrationTest, SlowInventoryMakesStopTimeOutWithinTheDeadline) {
  ClientOptions options;
  options.stop_timeout = 1s;
  Config config = LocalConfig();
  config.Interval = 2s;  // bounds the loop's own wait for a confirmation nobody takes
  Reporter reporter(config, options);
  reporter.client->UpdateHeartbeat({"a", 1, 0});
  // Set before the loop starts, so that the report triggered by Stop is the one held up for three
  // seconds, well past the one-second stop timeout.
  TheLocalStack()->SetInventoryAnswer(200, "{}", 3000);
  reporter.StartLoop();
  auto begin = std::chrono::steady_clock::now();
  Error error = reporter.client->Stop();
  auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(error.message(), "timeout when receiving cancel confirmation");
  // The lower bound shows that Stop really waited for its one-second timeout, with 100 ms of
  // slack; the upper one that it did not wait for the answer at three seconds.
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 2900ms);  // well before the slow report answers
  // The loop still has to finish the slow report and then give up on its confirmation, so the
  // warning can be checked only after the join.
  reporter.loop.join();
  EXPECT_TRUE(reporter.logger->Has("WARN timeout when sending cancel confirmation"));
  EXPECT_EQ(TheLocalStack()->Heartbeats().size(), 1u);
}

TEST_F(HeartbeatIntegrationTest, TwoQuickFlushesWhileTheLoopIsSending) {
  Reporter reporter(LocalConfig());
  reporter.client->UpdateHeartbeat({"a", 1, 0});
  TheLocalStack()->SetInventoryAnswer(200, "{}", 1500);
  reporter.StartLoop();
  reporter.client->FlushHeartbeat(closer::Background());
  // A heartbeat is recorded before its delayed answer goes out, so seeing it means the loop is
  // busy for roughly the next 1.5 seconds.
  ASSERT_TRUE(Eventually([] { return !TheLocalStack()->Heartbeats().empty(); }));
  ASSERT_EQ(TheLocalStack()->Heartbeats().size(), 1u);  // the loop is inside its report now

  auto first = std::async(std::launch::async,
                          [&] { reporter.client->FlushHeartbeat(closer::Background()); });
  EXPECT_EQ(first.wait_for(1s), std::future_status::ready);  // the slot was free
  // The first flush now fills the one slot, so this one blocks until the loop returns from its
  // report and takes it. The 200 ms check has to fall inside the 1.5 second delay to see it
  // waiting.
  auto second = std::async(std::launch::async,
                           [&] { reporter.client->FlushHeartbeat(closer::Background()); });
  EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout);  // waits for the loop
  EXPECT_EQ(second.wait_for(30s), std::future_status::ready);
  // The remaining reports need no delay; the blocking has been shown by now.
  TheLocalStack()->SetInventoryAnswer(200, "{}", 0);
  // A stop request may overtake a pending flush (the last report covers it), so let the loop
  // take the second queued request first.
  EXPECT_TRUE(Eventually([] { return TheLocalStack()->Heartbeats().size() >= 3; }));
  EXPECT_OK(reporter.client->Stop());
  reporter.loop.join();
  // The first flush, the two queued ones, and the last report.
  EXPECT_EQ(TheLocalStack()->Heartbeats().size(), 4u);
}

TEST_F(HeartbeatIntegrationTest, FailedReportsAreLoggedAndKept) {
  Reporter reporter(LocalConfig());
  reporter.client->UpdateHeartbeat({"a", 1, 0});
  TheLocalStack()->SetInventoryAnswer(403, "Denied");
  // Called directly, without a loop, so the log line and the heartbeat are there as soon as it
  // returns.
  reporter.client->SendHeartbeat();
  EXPECT_TRUE(reporter.logger->Has(
      "DEBUG failed to send heartbeat to inventory: err: unexpected status code 403 returned: "
      "Denied"));
  TheLocalStack()->SetInventoryAnswer(200, "{}");
  reporter.client->SendHeartbeat();  // the records are still there
  // The refused report counts as well: the stack records a heartbeat whatever answer it was told
  // to give.
  EXPECT_EQ(TheLocalStack()->Heartbeats().size(), 2u);

  Config unreachable = LocalConfig();
  // A URL set by the caller is kept instead of the environment's, as the error message below
  // confirms.
  unreachable.URL = "http://127.0.0.1:1/inventory";
  Reporter nowhere(unreachable);
  nowhere.client->UpdateHeartbeat({"a", 1, 0});
  Error error = nowhere.client->putHeartbeat(nowhere.client->snapshot());
  const std::string want = "error sending request to inventory http://127.0.0.1:1/inventory. err: ";
  // Just the prefix is compared; the text after it describes the connection failure and is left
  // open.
  EXPECT_EQ(error.message().substr(0, want.size()), want) << error.message();
}

TEST_F(HeartbeatIntegrationTest, UnloadableEnvironmentEndsTheProcess) {
  ::testing::FLAGS_gtest_death_test_style = "fast";
  Config config = LocalConfig();
  config.Environment = "missing-env";
  // EXPECT_EXIT runs the statement in a child process, so the exit with status 1 does not end the
  // test program. The pattern is matched against the child's standard error and starts with a date
  // and time stamp; no logger is passed in.
  EXPECT_EXIT(New(nullptr, config, nullptr), ::testing::ExitedWithCode(1),
              "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} object: "
              "qzt-brimhaven/brimhaven-configs/missing-env.json does not exist");
}

}  // namespace
}  // namespace brimhaven::heartbeat
