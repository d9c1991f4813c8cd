#include "inventory/heartbeat/client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "aws/auth/static_provider.h"
#include "closer/closer.h"
#include "tests/inventory/heartbeat/fakes.h"
#include "tests/support/fake_env.h"
#include "tests/support/test_util.h"

namespace brimhaven::heartbeat {
namespace {

using namespace std::chrono_literals;
using testing::FakeTransport;
using testing::RecordingLogger;

Config TestConfig(std::chrono::nanoseconds interval = 1h) {
  Config config;
  config.Interval = interval;
  config.URL = "https://inventory.example.com/stage";
  config.Region = "eu-central-1";
  config.Host = "host-1";
  config.FQDN = "host-1.example.com";
  config.Service = "svc";
  config.InstanceID = "instance";
  config.ManagerVersion = "1.0";
  return config;
}

// A client with a fake inventory, its loop on a thread of the test. Its clocks are `env`, which
// moves only when the test advances it, unless the real ones are asked for.
class Heartbeat {
 public:
  explicit Heartbeat(Config config = TestConfig(),
                     std::chrono::nanoseconds stop_timeout = std::chrono::seconds(10),
                     bool realClocks = false) {
    ClientOptions options;
    options.transport = transport;
    options.stop_timeout = stop_timeout;
    env->SetNow(std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)));
    if (!realClocks) options.env = env;
    aws::auth::Credentials credentials;
    credentials.access_key_id = "AKIDEXAMPLE";
    credentials.secret_access_key = "secret";
    credentials.session_token = "token";
    client = New(std::make_shared<aws::auth::StaticProvider>(credentials), std::move(config),
                 logger, options);
  }
  ~Heartbeat() {
    transport->ReleaseAll();
    if (loop.joinable()) {
      (void)client->Stop();
      loop.join();
    }
  }

  void StartLoop() {
    loop = std::thread([c = client] { c->Start(); });
    ASSERT_TRUE(brimhaven::testing::Eventually([&] { return client->running(); }));
  }

  std::shared_ptr<brimhaven::testing::FakeEnv> env =
      std::make_shared<brimhaven::testing::FakeEnv>();
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  std::shared_ptr<Client> client;
  std::thread loop;
};

nlohmann::json Body(const FakeTransport::Sent& sent) {
  return nlohmann::json::parse(sent.request.body);
}

TEST(HeartbeatClientTest, StopWithoutStartSendsNothing) {
  Heartbeat hb;
  hb.client->UpdateHeartbeat({"a", 1, 0});
  EXPECT_OK(hb.client->Stop());
  EXPECT_TRUE(hb.transport->sent().empty());
}

TEST(HeartbeatClientTest, StartAfterAnEarlyStopReturnsAtOnce) {
  // The owner stops before the background thread got to run the loop: the loop must not start
  // (a join on that thread would otherwise wait for the whole interval).
  Heartbeat hb;
  hb.client->UpdateHeartbeat({"a", 1, 0});
  EXPECT_OK(hb.client->Stop());
  std::thread late([c = hb.client] { c->Start(); });
  late.join();
  EXPECT_FALSE(hb.client->running());
  EXPECT_TRUE(hb.transport->sent().empty());
}

TEST(HeartbeatClientTest, StopWithNothingFetchedSendsNothing) {
  Heartbeat hb;
  hb.StartLoop();
  EXPECT_OK(hb.client->Stop());
  hb.loop.join();
  EXPECT_FALSE(hb.client->running());
  EXPECT_TRUE(hb.transport->sent().empty());
  EXPECT_TRUE(hb.logger->Has("DEBUG Nothing to report."));
  EXPECT_TRUE(hb.logger->Has(
      "DEBUG reporting secret status to inventory at 'https://inventory.example.com/stage' every "
      "3600 seconds"));
  EXPECT_TRUE(hb.logger->Has("INFO Flushing one last time due to cancel request"));
  EXPECT_OK(hb.client->Stop());  // ended: nothing to stop
}

TEST(HeartbeatClientTest, StopSendsOneSignedReportOfEveryFetchedSecret) {
  Heartbeat hb;
  hb.StartLoop();
  hb.client->UpdateHeartbeat({"team/a", 100, 0});
  hb.client->UpdateHeartbeat({"team/b&c", 200, 0});
  hb.env->SetNow(std::chrono::system_clock::time_point(std::chrono::seconds(1700000042)));
  hb.client->UpdateHeartbeat({"team/a", 101, 0});  // the same secret again: one record, updated
  EXPECT_OK(hb.client->Stop());
  hb.loop.join();

  auto sent = hb.transport->sent();
  ASSERT_EQ(sent.size(), 1u);
  const auto& request = sent[0].request;
  EXPECT_EQ(request.method, "PUT");
  EXPECT_EQ(request.url.ToString(), "https://inventory.example.com/stage/heartbeat");
  EXPECT_EQ(request.headers.Get("Content-Type"), "application/json");
  auto authorization = request.headers.Get("Authorization").value_or("");
  EXPECT_EQ(authorization.rfind(
                "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20231114/eu-central-1/execute-api/"
                "aws4_request, SignedHeaders=",
                0),
            0u)
      << authorization;
  EXPECT_EQ(request.headers.Get("X-Amz-Security-Token"), "token");
  EXPECT_EQ(request.headers.Get("X-Amz-Date"), "20231114T221402Z");
  EXPECT_NE(request.body.find("team/b\\u0026c"), std::string::npos);
  EXPECT_EQ(request.body.back(), '\n');

  auto body = Body(sent[0]);
  std::map<std::string, std::pair<int64_t, int64_t>> secrets;
  for (const auto& s : body["secrets"]) {
    secrets[s["name"]] = {s["updated_at"].get<int64_t>(), s["fetched_at"].get<int64_t>()};
  }
  EXPECT_EQ(secrets, (std::map<std::string, std::pair<int64_t, int64_t>>{
                         {"team/a", {101, 1700000042}}, {"team/b&c", {200, 1700000000}}}));
  EXPECT_EQ(body["host"], "host-1");
  EXPECT_EQ(body["fqdn"], "host-1.example.com");
  EXPECT_EQ(body["service"], "svc");
  EXPECT_EQ(body["instance_id"], "instance");
  EXPECT_EQ(body["manager_version"], "1.0");
  EXPECT_TRUE(hb.logger->Has(
      "DEBUG Reporting heartbeat for 2 secrets to https://inventory.example.com/stage. "));
  EXPECT_TRUE(hb.logger->Has("DEBUG Done reporting."));
  EXPECT_TRUE(hb.logger->Has("DEBUG updating heartbeat for secret: team/a"));
}

TEST(HeartbeatClientTest, ATakenReportIsSignedForAnotherSenderAndLeftOutOfTheLastOne) {
  Heartbeat hb;
  hb.StartLoop();
  auto none = hb.client->TakeSignedReport();
  ASSERT_OK(none);
  EXPECT_FALSE(none->has_value()) << "nothing fetched, nothing to hand over";

  hb.client->UpdateHeartbeat({"team/a", 100, 0});
  hb.client->UpdateHeartbeat({"team/b", 200, 0});
  auto taken = hb.client->TakeSignedReport();
  ASSERT_OK(taken);
  ASSERT_TRUE(taken->has_value());
  const aws::http::Request& request = **taken;
  EXPECT_EQ(request.method, "PUT");
  EXPECT_EQ(request.url.ToString(), "https://inventory.example.com/stage/heartbeat");
  EXPECT_EQ(
      request.headers.Get("Authorization")
          .value_or("")
          .rfind("AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20231114/eu-central-1/execute-api/", 0),
      0u);
  EXPECT_EQ(request.headers.Get("X-Amz-Security-Token"), "token");
  auto body = nlohmann::json::parse(request.body);
  ASSERT_EQ(body["secrets"].size(), 2u);
  EXPECT_TRUE(hb.transport->sent().empty()) << "taken, not sent";

  // Only what was fetched after the hand-over goes in the last report.
  hb.client->UpdateHeartbeat({"team/c", 300, 0});
  EXPECT_OK(hb.client->Stop());
  hb.loop.join();
  auto sent = hb.transport->sent();
  ASSERT_EQ(sent.size(), 1u);
  auto last = Body(sent[0]);
  ASSERT_EQ(last["secrets"].size(), 1u);
  EXPECT_EQ(last["secrets"][0]["name"], "team/c");
}

TEST(HeartbeatClientTest, AReportThatCannotBeSignedIsAnErrorAndIsNotSentLater) {
  ClientOptions options;
  auto transport = std::make_shared<FakeTransport>();
  options.transport = transport;
  auto client = New(std::make_shared<aws::auth::StaticProvider>(aws::auth::Credentials{}),
                    TestConfig(), nullptr, options);
  client->UpdateHeartbeat({"a", 1, 0});
  EXPECT_FALSE(client->TakeSignedReport().ok());
  client->SendHeartbeat();
  EXPECT_TRUE(transport->sent().empty()) << "the caller is not waiting for it any more";
}

TEST(HeartbeatClientTest, SlowLastReportTimesOutTheConfirmation) {
  // A short interval bounds how long the loop offers its confirmation afterwards.
  const auto interval = 1500ms;
  const auto stop_timeout = 300ms;
  Heartbeat hb(TestConfig(interval), stop_timeout);
  hb.StartLoop();
  hb.client->UpdateHeartbeat({"a", 1, 0});
  hb.transport->Hold();
  auto stop = std::async(std::launch::async, [&] { return hb.client->Stop(); });
  ASSERT_TRUE(hb.transport->WaitForRequests(1));  // the loop took the request: its last report
  ASSERT_TRUE(hb.env->WaitForSleepers(1));        // Stop waits for the confirmation
  hb.env->Advance(stop_timeout);
  // Stop gave up at its deadline while the report was still held.
  EXPECT_EQ(stop.get().message(), "timeout when receiving cancel confirmation");
  hb.transport->ReleaseAll();
  // Nobody takes the confirmation: the loop gives up after one interval.
  ASSERT_TRUE(hb.env->WaitForSleepers(1));
  hb.env->Advance(interval);
  hb.loop.join();
  EXPECT_TRUE(hb.logger->Has("WARN timeout when sending cancel confirmation"));
}

TEST(HeartbeatClientTest, StopFailsWhenTheLoopIsStuckInAReport) {
  const auto stop_timeout = 200ms;
  Heartbeat hb(TestConfig(), stop_timeout);
  hb.StartLoop();
  hb.client->UpdateHeartbeat({"a", 1, 0});
  hb.transport->Hold();
  hb.client->FlushHeartbeat(closer::Background());
  ASSERT_TRUE(hb.transport->WaitForRequests(1));
  auto stop = std::async(std::launch::async, [&] { return hb.client->Stop(); });
  ASSERT_TRUE(hb.env->WaitForSleepers(1));  // Stop waits for the loop to take its request
  hb.env->Advance(stop_timeout);
  Error error = stop.get();
  EXPECT_FALSE(error.ok());
  EXPECT_NE(error.message().find("did not take the stop request"), std::string::npos)
      << error.message();
  hb.transport->ReleaseAll();
  EXPECT_OK(hb.client->Stop());  // free again: the second stop goes through
  hb.loop.join();
  EXPECT_EQ(hb.transport->sent().size(), 2u);  // the flush, then the last report
}

TEST(HeartbeatClientTest, SecondFlushWaitsForTheLoopToTakeTheFirst) {
  Heartbeat hb;
  hb.StartLoop();
  hb.client->UpdateHeartbeat({"a", 1, 0});
  hb.transport->Hold();
  hb.client->FlushHeartbeat(closer::Background());
  ASSERT_TRUE(hb.transport->WaitForRequests(1));  // the loop is busy sending

  hb.client->FlushHeartbeat(closer::Background());  // the slot is free: returns at once
  auto closer = std::make_shared<closer::Closer>();
  auto second = std::async(std::launch::async, [&] { hb.client->FlushHeartbeat(closer); });
  EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);
  hb.transport->Release();  // the loop finishes, takes the pending request and sends again
  EXPECT_EQ(second.wait_for(30s), std::future_status::ready);
  ASSERT_TRUE(hb.transport->WaitForRequests(2));

  // A flush whose context ends first gives up without waiting for the loop.
  auto third = std::async(std::launch::async, [&] { hb.client->FlushHeartbeat(closer); });
  EXPECT_EQ(third.wait_for(50ms), std::future_status::timeout);
  (void)closer->Close();
  EXPECT_EQ(third.wait_for(30s), std::future_status::ready);
}

TEST(HeartbeatClientTest, TimerRestartsAfterAFlush) {
  const auto interval = 600ms;
  Heartbeat hb(TestConfig(interval));
  hb.StartLoop();
  hb.client->UpdateHeartbeat({"a", 1, 0});
  ASSERT_TRUE(hb.env->WaitForSleepers(1));  // the loop waits for its first timer
  hb.env->Advance(interval / 2);
  hb.client->FlushHeartbeat(closer::Background());
  ASSERT_TRUE(hb.transport->WaitForRequests(1));
  ASSERT_TRUE(hb.env->WaitForSleepers(1));  // and again, for the timer after the flush's report
  // The periodic report comes a full interval after the flush's report, not when the first
  // timer would have fired: at the first timer's end the loop still sleeps (had it woken, it
  // would have reported before sleeping again).
  hb.env->Advance(interval - 1ms);
  EXPECT_EQ(hb.env->sleepers(), 1);
  EXPECT_EQ(hb.transport->sent().size(), 1u);
  hb.env->Advance(1ms);
  ASSERT_TRUE(hb.transport->WaitForRequests(2));
  EXPECT_OK(hb.client->Stop());
  hb.loop.join();
  EXPECT_TRUE(hb.logger->Has("DEBUG Sleeping for 0 seconds"));
}

TEST(HeartbeatClientTest, PutHeartbeatErrors) {
  static const struct {
    int status;
    std::string body;
    Error transport_error;
    std::string want;
  } cases[] = {
      {200, "ignored", Error(), ""},
      {204, "", Error(), "unexpected status code 204 returned: "},
      {403, "Denied", Error(), "unexpected status code 403 returned: Denied"},
      {200, "", Error::Network("connection refused"),
       "error sending request to inventory https://inventory.example.com/stage. err: connection "
       "refused"},
  };
  for (const auto& c : cases) {
    Heartbeat hb;
    hb.transport->Answer(c.status, c.body);
    hb.transport->Fail(c.transport_error);
    Error error = hb.client->putHeartbeat({{"a", 1, 2}});
    EXPECT_EQ(error.ok() ? "" : error.message(), c.want);
  }
}

TEST(HeartbeatClientTest, UnparsableURLIsABuildErrorAndNothingIsSent) {
  Config config = TestConfig();
  config.URL = "::not a url";
  Heartbeat hb(config);
  Error error = hb.client->putHeartbeat({{"a", 1, 2}});
  ASSERT_FALSE(error.ok());
  EXPECT_EQ(error.message().rfind("Failed to build heartbeat request. Error: ", 0), 0u)
      << error.message();
  EXPECT_TRUE(hb.transport->sent().empty());

  hb.client->UpdateHeartbeat({"a", 1, 0});
  hb.client->SendHeartbeat();  // logged, not raised
  EXPECT_TRUE(
      hb.logger->Has("DEBUG failed to send heartbeat to inventory: err: " + error.message()));
}

TEST(HeartbeatClientTest, CredentialFailureIsASendError) {
  ClientOptions options;
  auto transport = std::make_shared<FakeTransport>();
  options.transport = transport;
  auto client = New(std::make_shared<aws::auth::StaticProvider>(aws::auth::Credentials{}),
                    TestConfig(), nullptr, options);
  Error error = client->putHeartbeat({{"a", 1, 2}});
  ASSERT_FALSE(error.ok());
  EXPECT_EQ(error.message().rfind(
                "error sending request to inventory https://inventory.example.com/stage. err: ", 0),
            0u);
  EXPECT_TRUE(transport->sent().empty());
}

TEST(HeartbeatClientTest, ConcurrentFetchesWhileReporting) {
  Heartbeat hb(TestConfig(5ms), std::chrono::seconds(10), /*realClocks=*/true);
  hb.StartLoop();
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        hb.client->UpdateHeartbeat({"s" + std::to_string(t) + "-" + std::to_string(i % 20), i, 0});
        if (i % 50 == 0) hb.client->FlushHeartbeat(closer::Background());
      }
    });
  }
  for (auto& r : readers) r.join();
  EXPECT_OK(hb.client->Stop());
  hb.loop.join();
  auto sent = hb.transport->sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(Body(sent.back())["secrets"].size(), 80u);  // the last report carries them all
}

TEST(HeartbeatClientTest, ConstructionDoesNotWaitForTheFqdnLookup) {
  // A hostname program that answers only once the test lets it (or after 10 s, with another
  // answer): a construction that waited for it would see the late answer.
  brimhaven::testing::TempDir dir;
  const auto release = dir.path() / "release";
  auto script = dir.WriteFile(
      "hostname", "#!/bin/sh\nfor i in $(seq 100); do\n  [ -e '" + release.string() +
                      "' ] && { echo ' host.example.org'; exit 0; }\n  sleep 0.1\ndone\n"
                      "echo waited.example.org\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  brimhaven::testing::ScopedEnv path("PATH", dir.path().string() + ":/usr/bin:/bin");

  auto transport = std::make_shared<FakeTransport>();
  ClientOptions options;
  options.transport = transport;
  Config config = TestConfig();
  config.FQDN = "";
  auto client = New(std::make_shared<aws::auth::StaticProvider>(aws::auth::Credentials{}), config,
                    nullptr, options);
  std::ofstream(release).put('\n');
  EXPECT_EQ(client->config().FQDN, "host.example.org");
  auto request = client->buildPutHeartbeatRequest({{"a", 1, 2}});
  ASSERT_OK(request);
  EXPECT_EQ(nlohmann::json::parse(request->body)["fqdn"], "host.example.org");

  // A given FQDN is kept.
  auto given = New(std::make_shared<aws::auth::StaticProvider>(aws::auth::Credentials{}),
                   TestConfig(), nullptr, options);
  EXPECT_EQ(given->config().FQDN, "host-1.example.com");
}

}  // namespace
}  // namespace brimhaven::heartbeat
