// aws-smoke: signs and sends one request per AWS service this system uses, to the endpoint the
// environment names (AWS_ENDPOINT_URL, ...), and prints one line per service. Exit status 0 when
// every service answered, 1 otherwise.
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "aws/client/session.h"
#include "aws/defaults/session.h"
#include "aws/services/cloudwatch/client.h"
#include "aws/services/dynamodb/client.h"
#include "aws/services/kms/client.h"
#include "aws/services/s3/client.h"
#include "aws/services/sns/client.h"
#include "aws/services/sqs/client.h"
#include "aws/services/sts/client.h"
#include "core/format.h"

namespace {

using namespace brimhaven;
using namespace brimhaven::aws;

// The bucket, object, key alias and topic named here must exist before a run: the checks read or
// use them and create none of them. A missing config object, for instance, makes the s3 line
// FAILED.
constexpr char kBucket[] = "qzt-brimhaven";
constexpr char kConfigKey[] = "brimhaven-configs/local.json";
constexpr char kKeyAlias[] = "alias/brimhaven-local";
constexpr char kTopicName[] = "brimhaven-local";

// `run` returns the text to print after "ok", or the error that marks the service as failed. The
// lambdas stored here capture main's locals by reference, so they must not outlive main.
struct Check {
  const char* service;
  std::function<Result<std::string>()> run;
};

}  // namespace

int main() {
  auto session = aws::defaults::NewSession(aws::Config{});
  // Every check needs the session, so without one the run ends before any service line is printed.
  if (!session.ok()) {
    std::fprintf(stderr, "aws-smoke: %s\n", session.error().message().c_str());
    return 1;
  }
  // Read only for the banner; the session has already been built by now. The null test keeps an
  // unset variable from reaching %s.
  const char* endpoint = std::getenv("AWS_ENDPOINT_URL");
  std::printf("aws-smoke: region %s, endpoint %s\n", (*session)->region().c_str(),
              endpoint ? endpoint : "(default)");

  // Filled by the sts check and read by the sns check, so sts has to stay ahead of sns in the
  // array. Otherwise the ARNs would be built with an empty account field.
  std::string account;
  Check checks[] = {
      {"sts",
       [&]() -> Result<std::string> {
         auto out = sts::Client(*session).GetCallerIdentity({}, closer::Background());
         if (!out.ok()) return out.error();
         account = out->Account;
         return "GetCallerIdentity: " + out->Arn;
       }},
      {"s3",
       [&]() -> Result<std::string> {
         auto out = s3::Client(*session).GetObject({.Bucket = kBucket, .Key = kConfigKey},
                                                   closer::Background());
         if (!out.ok()) return out.error();
         return Sprintf("GetObject s3://%s/%s: %d bytes", kBucket, kConfigKey, out->Body.size());
       }},
      {"dynamodb",
       [&]() -> Result<std::string> {
         // Needs no table to exist: an empty list still passes, as "0 tables".
         auto out = dynamodb::Client(*session).ListTables({}, closer::Background());
         if (!out.ok()) return out.error();
         return Sprintf("ListTables: %d tables", out->TableNames.size());
       }},
      {"kms",
       [&]() -> Result<std::string> {
         auto out = kms::Client(*session).GenerateDataKey(
             {.KeyId = kKeyAlias, .KeySpec = "AES_256", .EncryptionContext = {{"smoke", "1"}}},
             closer::Background());
         if (!out.ok()) return out.error();
         // Prints the length of the plaintext key, never its bytes, so no key material lands in
         // the output.
         return Sprintf("GenerateDataKey %s: %d-byte key under %s", kKeyAlias,
                        out->Plaintext.size(), out->KeyId);
       }},
      {"sqs",
       [&]() -> Result<std::string> {
         sqs::Client sqs(*session);
         // The process id keeps runs at the same time on one machine off each other's queue: pid
         // 4321 gives "aws-smoke-4321".
         std::string name = Sprintf("aws-smoke-%d", static_cast<int>(::getpid()));
         auto created = sqs.CreateQueue({.QueueName = name}, closer::Background());
         if (!created.ok()) return created.error();
         // Deletes by the URL that CreateQueue returned. A failed delete fails the whole check,
         // even though the create succeeded.
         auto deleted = sqs.DeleteQueue({.QueueUrl = created->QueueUrl}, closer::Background());
         if (!deleted.ok()) return deleted.error();
         return "CreateQueue + DeleteQueue: " + created->QueueUrl;
       }},
      {"sns",
       [&]() -> Result<std::string> {
         std::string region = (*session)->region();
         // With region us-east-1 and account 123456789012 this gives
         // "arn:aws:sns:us-east-1:123456789012:brimhaven-local".
         std::string topic = Sprintf("arn:aws:sns:%s:%s:%s", region, account, kTopicName);
         auto out = sns::Client(*session).Subscribe(
             {.TopicArn = topic,
              .Protocol = "sqs",
              .Endpoint = Sprintf("arn:aws:sqs:%s:%s:aws-smoke", region, account),
              .ReturnSubscriptionArn = true},
             closer::Background());
         if (!out.ok()) return out.error();
         return "Subscribe: " + out->SubscriptionArn;
       }},
      {"cloudwatch",
       [&]() -> Result<std::string> {
         cloudwatch::MetricDatum datum;
         datum.MetricName = "aws-smoke";
         datum.Value = 1;
         datum.Unit = "Count";
         auto out = cloudwatch::Client(*session).PutMetricData(
             {.Namespace = "brimhaven", .MetricData = {datum}}, closer::Background());
         if (!out.ok()) return out.error();
         return std::string("PutMetricData: 1 datum");
       }},
  };

  int failures = 0;
  // A failure doesn't stop the loop, so one run reports on every service.
  for (const auto& check : checks) {
    auto result = check.run();
    if (result.ok()) {
      std::printf("%-10s ok      %s\n", check.service, result->c_str());
    } else {
      ++failures;
      std::string message = result.error().message();
      // Error text may span lines; flattening newlines and tabs keeps the output at one line per
      // service.
      for (char& c : message) {
        if (c == '\n' || c == '\t') c = ' ';
      }
      // The name column is 10 wide, exactly the length of "cloudwatch"; a longer name would push
      // its row out of line.
      std::printf("%-10s FAILED  %s\n", check.service, message.c_str());
    }
  }
  std::fflush(stdout);
  return failures == 0 ? 0 : 1;
}
