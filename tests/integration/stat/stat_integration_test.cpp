// The metrics client against the local CloudWatch: what a flush sends is what the stack records.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "aws/client/session.h"
#include "aws/services/cloudwatch/client.h"
#include "closer/closer.h"
#include "core/format.h"
#include "internal/stat/client.h"
#include "tests/internal/stat/fakes.h"
#include "tests/support/local_stack.h"
#include "tests/support/test_util.h"

namespace brimhaven::stat {
namespace {

using namespace std::chrono_literals;
using brimhaven::testing::TheLocalStack;
using nlohmann::json;

// A CloudWatch client on the stack's exported settings, retrying at most twice without long
// back-off waits.
std::shared_ptr<cw::API> LocalCloudWatch() {
  aws::Config config;
  // Two attempts are one send and one retry. The throttling test depends on this number: it arms
  // two throttles to use up both attempts of one batch.
  config.max_attempts = 2;
  aws::client::SessionOptions options;
  options.retry_base_delay = 1ms;
  options.retry_max_backoff = 5ms;
  auto session = aws::client::Session::New(config, options);
  // A failed session throws, because there is no usable client to return; GoogleTest reports the
  // exception as a failure of the running test.
  if (!session.ok()) throw std::runtime_error(session.error().message());
  return std::make_shared<aws::cloudwatch::Client>(*session);
}

class StatIntegrationTest : public ::testing::Test {
 protected:
  // The tests compare absolute numbers of requests and metrics, so each one has to start from a
  // stack that holds nothing from the test before.
  void SetUp() override { TheLocalStack()->Reset(); }

  // A client whose only flush is the last one, sent when `closer` closes.
  std::unique_ptr<Client> NewClient() {
    ClientOptions options;
    options.Namespace = "Brimhaven";
    options.CloudWatch = LocalCloudWatch();
    options.Logger = logger;
    options.Closer = closer;
    // An hour outlasts every test here, so no timed flush splits the metrics over extra requests
    // and the expected counts stay exact.
    options.FlushRate = 1h;
    return std::make_unique<Client>(options);
  }

  // Closes the closer and waits (through the client's destructor) for the last flush.
  static void CloseAndFinish(std::shared_ptr<closer::Closer>& closer,
                             std::unique_ptr<Client>& client) {
    (void)closer->Close();
    // The pointer is taken by reference, so the caller's client is null from here on. Record
    // everything before this call, and read the stack and the logger after it.
    client.reset();
  }

  // One entry per attempt, not per batch: a throttled batch that is sent again appears twice.
  static std::vector<json> PutMetricDataRequests() {
    std::vector<json> out;
    for (const auto& r : TheLocalStack()->Requests()) {
      if (r["service"] == "monitoring" && r["operation"] == "PutMetricData") out.push_back(r);
    }
    return out;
  }

  // A later datum replaces an earlier one of the same name, so the size of the map counts distinct
  // names, not data received.
  static std::map<std::string, json> MetricsByName() {
    std::map<std::string, json> out;
    for (const auto& datum : TheLocalStack()->Metrics()) {
      out[datum["metricName"].get<std::string>()] = datum;
    }
    return out;
  }

  // The fixture keeps its own reference to the logger, so the error lines can still be read once
  // the client is destroyed.
  std::shared_ptr<testing::RecordingLogger> logger = std::make_shared<testing::RecordingLogger>();
  std::shared_ptr<closer::Closer> closer = std::make_shared<closer::Closer>();
};

TEST_F(StatIntegrationTest, TheStackRecordsTheStatisticSets) {
  auto client = NewClient();
  // The second value holds quotes, a space and the three UTF-8 bytes of U+20AC, so it comes back
  // equal only if the request's encoding keeps all of them.
  Metric count("itest.count",
               {{"SecretName", "team/svc/db"}, {"Quote", "say \"hi\" \xe2\x82\xac"}});
  for (int i = 0; i < 3; ++i) client->Increment(count);
  for (double v : {0.5, 2.0, 1.0}) client->Measure(Metric("itest.value"), v);
  EXPECT_OK(
      client->WithMeasuredResult("itest.op", {{"KMSKeyARN", "arn:k"}}, [] { return Error(); }));
  CloseAndFinish(closer, client);

  // The streamed message is evaluated only when the expectation fails, so index 0 is never taken
  // from an empty list.
  EXPECT_TRUE(logger->at("error").empty()) << logger->at("error")[0];
  EXPECT_EQ(PutMetricDataRequests().size(), 1u);
  auto metrics = MetricsByName();
  // Two metrics are recorded directly, and the measured call adds two more, itest.op.success and
  // itest.op.latency. The assertion stops the test before the lookups by name below.
  ASSERT_EQ(metrics.size(), 4u);
  for (const auto& [name, datum] : metrics) {
    EXPECT_EQ(datum["namespace"], "Brimhaven") << name;
    EXPECT_EQ(datum["unit"], "Count") << name;
    EXPECT_EQ(datum["storageResolution"], 60) << name;
    EXPECT_TRUE(datum["value"].is_null()) << name;
    // Minute buckets: the timestamp has no seconds.
    std::string stamp = datum["timestamp"].get<std::string>();
    // In a stamp such as 2024-01-01T00:05:00, characters 0 to 15 run up to the minutes, so the
    // three from 16 are the seconds with their colon.
    EXPECT_EQ(stamp.substr(16, 3), ":00") << stamp;
  }
  const json& c = metrics["itest.count"];
  EXPECT_EQ(c["statisticValues"],
            json({{"SampleCount", 3}, {"Sum", 3}, {"Minimum", 1}, {"Maximum", 1}}));
  EXPECT_EQ(c["dimensions"], json::parse(R"([{"Name":"SecretName","Value":"team/svc/db"},
                                             {"Name":"Quote","Value":"say \"hi\" \u20ac"}])"));
  const json& v = metrics["itest.value"];
  // 0.5 + 2.0 + 1.0 = 3.5 over three samples. The last value is neither the minimum nor the
  // maximum, so keeping only the latest would show.
  EXPECT_EQ(v["statisticValues"],
            json({{"SampleCount", 3}, {"Sum", 3.5}, {"Minimum", 0.5}, {"Maximum", 2}}));
  EXPECT_EQ(v["dimensions"], json::array());
  EXPECT_EQ(metrics["itest.op.success"]["dimensions"], json::array());
  EXPECT_EQ(metrics["itest.op.latency"]["dimensions"],
            json::parse(R"([{"Name":"KMSKeyARN","Value":"arn:k"}])"));
  // The measured time differs from run to run, so only the number of samples is compared.
  EXPECT_EQ(metrics["itest.op.latency"]["statisticValues"]["SampleCount"], 1);
}

TEST_F(StatIntegrationTest, FortyFiveKeysGoInThreeRequests) {
  auto client = NewClient();
  for (int i = 0; i < 45; ++i) client->Increment(Metric(Sprintf("itest.key.%d", i)));
  CloseAndFinish(closer, client);

  auto requests = PutMetricDataRequests();
  ASSERT_EQ(requests.size(), 3u);
  std::vector<std::size_t> sizes;
  for (const auto& r : requests) {
    std::set<std::string> members;
    for (const auto& [field, value] : r["params"].items()) {
      // Each datum adds one field ending in .MetricName to the request's flat parameters, so the
      // number of such fields is the size of the batch.
      if (field.ends_with(".MetricName")) members.insert(field);
    }
    sizes.push_back(members.size());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{20, 20, 5}));
  EXPECT_EQ(MetricsByName().size(), 45u);
}

TEST_F(StatIntegrationTest, AThrottledBatchIsReportedAndTheOthersStillArrive) {
  // The first request passes; the second is throttled on both of its attempts; the third passes.
  TheLocalStack()->InjectFault("monitoring", "PutMetricData", 1, "delay", 1);
  TheLocalStack()->InjectFault("monitoring", "PutMetricData", 2, "throttle");
  auto client = NewClient();
  for (int i = 0; i < 45; ++i) client->Increment(Metric(Sprintf("itest.key.%d", i)));
  CloseAndFinish(closer, client);

  // One request for the first batch, two attempts for the throttled one and one for the last: 1 +
  // 2 + 1 = 4.
  EXPECT_EQ(PutMetricDataRequests().size(), 4u);
  // The 20 metrics of the throttled batch are lost, which leaves 20 + 5 = 25.
  EXPECT_EQ(MetricsByName().size(), 25u);
  auto errors = logger->at("error");
  // The error is logged once for the batch, not once for each attempt.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("failed to flush stats: Throttling: ", 0), 0u) << errors[0];
}

TEST_F(StatIntegrationTest, NothingRecordedSendsNothing) {
  auto client = NewClient();
  CloseAndFinish(closer, client);
  EXPECT_TRUE(PutMetricDataRequests().empty());
  EXPECT_TRUE(TheLocalStack()->Metrics().empty());
}

}  // namespace
}  // namespace brimhaven::stat
