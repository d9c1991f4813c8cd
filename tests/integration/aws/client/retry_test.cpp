/*
 * Checks the AWS clients' retries, deadlines and endpoint choice by making the local stack fail on
 * purpose. A test injects a number of faults for one operation, makes one call through a real
 * service client, and then compares the outcome and the number of recorded requests with the
 * attempt budget, which is three by default. Faults and record belong to the shared stack, so the
 * fixture resets it before and after each test. Environment variables must be set before the
 * session is built.
 */
#include <gtest/gtest.h>

#include "aws/client/session.h"
#include "aws/services/dynamodb/client.h"
#include "aws/services/kms/client.h"
#include "aws/services/s3/client.h"
#include "aws/services/sqs/client.h"
#include "aws/services/sts/client.h"
#include "closer/context.h"
#include "tests/support/local_stack.h"
#include "tests/support/test_util.h"

namespace brimhaven::aws {
namespace {

using testing::TheLocalStack;

// Delays of 1 to 5 milliseconds keep the retries real but quick. Without an argument the attempt
// count stays unset in the config, which leaves it to the environment or the default.
client::SessionPtr FastSession(std::optional<int> max_attempts = std::nullopt) {
  aws::Config config;
  config.max_attempts = max_attempts;
  client::SessionOptions options;
  options.retry_base_delay = std::chrono::milliseconds(1);
  options.retry_max_backoff = std::chrono::milliseconds(5);
  auto session = client::Session::New(config, options);
  EXPECT_OK(session);
  return *session;
}

// Requests the stack recorded for one operation, in order.
std::vector<nlohmann::json> Recorded(const std::string& service, const std::string& operation) {
  std::vector<nlohmann::json> out;
  for (const auto& r : TheLocalStack()->Requests()) {
    if (r["service"] == service && r["operation"] == operation) out.push_back(r);
  }
  return out;
}

class RetryIntegration : public ::testing::Test {
 protected:
  void SetUp() override { TheLocalStack()->Reset(); }
  void TearDown() override { TheLocalStack()->Reset(); }
};

TEST_F(RetryIntegration, FaultsWithinTheAttemptBudgetSucceed) {
  struct Case {
    std::string service, operation, kind;
    // A function, so that the client is built and called only after the row's fault is in place.
    std::function<Error()> call;
  } cases[] = {
      {"dynamodb", "ListTables", "throttle",
       [] { return dynamodb::Client(FastSession()).ListTables({}, closer::Background()).error(); }},
      {"kms", "GenerateDataKey", "503",
       [] {
         return kms::Client(FastSession())
             .GenerateDataKey({.KeyId = "alias/brimhaven-local", .KeySpec = "AES_256"},
                              closer::Background())
             .error();
       }},
      {"sts", "GetCallerIdentity", "500",
       [] {
         return sts::Client(FastSession()).GetCallerIdentity({}, closer::Background()).error();
       }},
      {"s3", "GetObject", "503",
       [] {
         return s3::Client(FastSession())
             .GetObject({.Bucket = "qzt-brimhaven", .Key = "brimhaven-configs/local.json"},
                        closer::Background())
             .error();
       }},
      {"sqs", "CreateQueue", "throttle",
       [] {
         return sqs::Client(FastSession())
             .CreateQueue({.QueueName = "bh-retry-it"}, closer::Background())
             .error();
       }},
      {"sts", "GetCallerIdentity", "drop",
       [] {
         return sts::Client(FastSession()).GetCallerIdentity({}, closer::Background()).error();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service + " " + c.operation + " " + c.kind);
    // Needed for each row: GetCallerIdentity appears twice, and its earlier requests would be
    // added to the count.
    TheLocalStack()->Reset();
    TheLocalStack()->InjectFault(c.service, c.operation, 2, c.kind);
    EXPECT_OK(c.call());
    // Two faulted attempts and the successful third make 3.
    EXPECT_EQ(Recorded(c.service, c.operation).size(), 3u);
  }
}

TEST_F(RetryIntegration, AnExhaustedBudgetReturnsTheLastError) {
  // Three faults use up the whole default budget, so no attempt is left to succeed.
  TheLocalStack()->InjectFault("dynamodb", "ListTables", 3, "throttle");
  auto out = dynamodb::Client(FastSession()).ListTables({}, closer::Background());
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().code(), "ProvisionedThroughputExceededException") << out.error().message();
  EXPECT_EQ(Recorded("dynamodb", "ListTables").size(), 3u);
  // The fault is used up: the next call goes through at once.
  EXPECT_OK(dynamodb::Client(FastSession()).ListTables({}, closer::Background()));
}

TEST_F(RetryIntegration, MaxAttemptsComesFromConfigAndEnvironment) {
  TheLocalStack()->InjectFault("sts", "GetCallerIdentity", 5, "503");
  auto once = sts::Client(FastSession(1)).GetCallerIdentity({}, closer::Background());
  ASSERT_FALSE(once.ok());
  // The config's limit of 1 allows no retry, so four of the five faults remain for the next call.
  EXPECT_EQ(once.error().http_status(), 503);
  EXPECT_EQ(Recorded("sts", "GetCallerIdentity").size(), 1u);

  testing::ScopedEnv env("AWS_MAX_ATTEMPTS", "5");
  EXPECT_OK(sts::Client(FastSession()).GetCallerIdentity({}, closer::Background()));
  // The second call meets the four remaining faults and succeeds on its fifth attempt: 1 + 5 = 6
  // requests.
  EXPECT_EQ(Recorded("sts", "GetCallerIdentity").size(), 6u);
}

TEST_F(RetryIntegration, ADroppedConnectionEveryTimeIsANetworkError) {
  // Ten drops exceed the six sends that are possible, so no resend can reach a working answer.
  TheLocalStack()->InjectFault("kms", "Decrypt", 10, "drop");
  auto out =
      kms::Client(FastSession()).Decrypt({.CiphertextBlob = ToBlob("x")}, closer::Background());
  ASSERT_FALSE(out.ok());
  EXPECT_TRUE(out.error().IsNetwork()) << out.error().message();
  // Three attempts; the transport itself resends once when a reused connection turns out dead.
  auto sent = Recorded("kms", "Decrypt").size();
  EXPECT_GE(sent, 3u);
  EXPECT_LE(sent, 6u);
}

TEST_F(RetryIntegration, ADeadlineEndsADelayedRequest) {
  // The answer would take 5 seconds and the deadline is 200 milliseconds. The limit of 4 seconds
  // below leaves room for a slow machine and still proves that the call did not wait for the
  // answer.
  TheLocalStack()->InjectFault("sts", "GetCallerIdentity", 1, "delay", 5000);
  auto ctx = closer::WithTimeout(closer::Background(), std::chrono::milliseconds(200));
  auto start = std::chrono::steady_clock::now();
  auto out = sts::Client(FastSession()).GetCallerIdentity({}, ctx);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message(), "context deadline exceeded");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

TEST_F(RetryIntegration, ServiceSpecificEndpointWinsOverTheGeneralOne) {
  // The general endpoint points nowhere; only STS has its own, working one.
  std::string stack = TheLocalStack()->endpoint();
  testing::ScopedEnv general("AWS_ENDPOINT_URL", "http://127.0.0.1:9");
  testing::ScopedEnv sts_only("AWS_ENDPOINT_URL_STS", stack);
  // A single attempt is enough here, and it lets the call to the dead general endpoint fail
  // without retries.
  EXPECT_OK(sts::Client(FastSession(1)).GetCallerIdentity({}, closer::Background()));
  auto other = dynamodb::Client(FastSession(1)).ListTables({}, closer::Background());
  ASSERT_FALSE(other.ok());
  EXPECT_TRUE(other.error().IsNetwork()) << other.error().message();
}

}  // namespace
}  // namespace brimhaven::aws
