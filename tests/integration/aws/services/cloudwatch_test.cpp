/*
 * Sends metric data through the client to the local stack, then reads back what the stack
 * recorded, so the checks cover the request as it arrived and not just as it was built. A second
 * test sends a datum that the service must refuse and looks at the error that comes back.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "aws/services/cloudwatch/client.h"
#include "tests/integration/aws/services/session_fixture.h"

namespace brimhaven::aws::cloudwatch {
namespace {

using testing::StackSession;
using testing::TheLocalStack;

TEST(CloudWatchIntegration, PutMetricDataSendsStatisticSetsAndDimensions) {
  // The stack outlives a single test and keeps what it was sent, so clearing comes first: the
  // exact size of 2 and the fixed indexes 0 and 1 below depend on it.
  TheLocalStack()->ClearMetrics();
  Client cw(StackSession());
  MetricDatum latency;
  latency.MetricName = "secret.get.latency";
  latency.Dimensions = {{"SecretName", "team/db"}, {"Environment", "local"}};
  latency.Timestamp = Timestamp(std::chrono::seconds(1700000000));
  // The order is positional: sample count 3, sum 42.5, minimum 1.5, then the maximum 30. The four
  // values differ, so two fields swapped among those checked below would show.
  latency.StatisticValues = StatisticSet{3, 42.5, 1.5, 30};
  latency.Unit = "Milliseconds";
  latency.StorageResolution = 1;
  MetricDatum count;
  count.MetricName = "secret.get.success";
  count.Value = 7;
  count.Unit = "Count";
  auto out = cw.PutMetricData({.Namespace = "brimhaven", .MetricData = {latency, count}},
                              closer::Background());
  ASSERT_OK(out);
  EXPECT_FALSE(out->RequestId.empty());

  auto metrics = TheLocalStack()->Metrics();
  ASSERT_EQ(metrics.size(), 2u) << metrics.dump();
  const auto& first = metrics[0];
  EXPECT_EQ(first["namespace"], "brimhaven") << first.dump();
  EXPECT_EQ(first["metricName"], "secret.get.latency");
  EXPECT_EQ(first["unit"], "Milliseconds");
  EXPECT_EQ(first["storageResolution"], 1);
  EXPECT_EQ(first["statisticValues"]["Sum"], 42.5);
  EXPECT_EQ(first["statisticValues"]["SampleCount"], 3);
  EXPECT_EQ(first["statisticValues"]["Minimum"], 1.5);
  EXPECT_EQ(first["dimensions"],
            nlohmann::json::parse(R"([{"Name":"SecretName","Value":"team/db"},)"
                                  R"({"Name":"Environment","Value":"local"}])"));
  // 1700000000 seconds after the epoch is 2023-11-14T22:13:20 UTC. Searching the dumped value
  // accepts whatever fraction or zone suffix follows the seconds.
  EXPECT_NE(first["timestamp"].dump().find("2023-11-14T22:13:20"), std::string::npos)
      << first["timestamp"].dump();
  EXPECT_EQ(metrics[1]["value"], 7);
  EXPECT_EQ(metrics[1]["unit"], "Count");
}

TEST(CloudWatchIntegration, InvalidDatumIsAServiceError) {
  Client cw(StackSession());
  MetricDatum bad;
  bad.MetricName = "bad";
  bad.Value = 1;
  bad.StatisticValues = StatisticSet{1, 1, 1, 1};  // Value and StatisticValues exclude each other
  auto out =
      cw.PutMetricData({.Namespace = "brimhaven", .MetricData = {bad}}, closer::Background());
  ASSERT_FALSE(out.ok());
  EXPECT_TRUE(out.error().IsAWSService()) << out.error().message();
  EXPECT_EQ(out.error().code(), "InvalidParameterCombination");
  EXPECT_EQ(out.error().http_status(), 400);
}

}  // namespace
}  // namespace brimhaven::aws::cloudwatch
