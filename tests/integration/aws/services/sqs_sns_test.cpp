/*
 * Tests queue and topic calls against the local stack, with a separate queue for each fixture test
 * that is created before it and deleted after it. The main test follows a queue through its
 * attributes, a policy, a topic subscription and one message sent, received and deleted. Another
 * closes the context of a long poll from a second thread and checks that the call gives up early.
 * The last two tests need no queue, as they ask for things that do not exist.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <nlohmann/json.hpp>
#include <thread>

#include "aws/client/calls.h"
#include "aws/client/pipeline.h"
#include "aws/services/sns/client.h"
#include "aws/services/sqs/client.h"
#include "aws/services/sqs/codec.h"
#include "closer/closer.h"
#include "tests/integration/aws/services/session_fixture.h"
#include "tests/support/test_util.h"

namespace brimhaven::aws::sqs {
namespace {

using testing::StackSession;

// No test creates this topic; it has to exist on the stack before Subscribe is called.
constexpr char kTopic[] = "arn:aws:sns:us-west-2:000000000000:brimhaven-local";

// SendMessage is no operation of our client; the tests send it through the same pipeline.
Error SendMessage(const client::SessionPtr& session, const std::string& queue_url,
                  const std::string& body) {
  client::Pipeline pipeline(session, "sqs");
  // Building the call can fail before anything is sent, and that error is returned as it is. A
  // default-constructed Error stands for success, which is what ASSERT_OK expects from this
  // helper.
  auto call = client::JsonCall(kJson, kService, "SendMessage",
                               {{"QueueUrl", queue_url}, {"MessageBody", body}});
  if (!call.ok()) return call.error();
  auto out = pipeline.Send(*call, nullptr);
  return out.ok() ? Error() : out.error();
}

class SqsIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together make the queue name unique, for example
    // bh-aws-it-4242-CancellingALongPollReturnsAtOnce. SQS allows 80 characters, so a very long
    // test name would make creation fail.
    auto created = sqs_.CreateQueue(
        {.QueueName = "bh-aws-it-" + std::to_string(::getpid()) + "-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name()},
        closer::Background());
    ASSERT_OK(created);
    url_ = created->QueueUrl;
    ASSERT_FALSE(url_.empty());
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal failure in SetUp. The URL is then still empty
    // and there is no queue to delete.
    if (!url_.empty()) {
      EXPECT_OK(sqs_.DeleteQueue({url_}, closer::Background()));
    }
  }

  // Must stay above sqs_, because members are initialised in the order of declaration and the
  // client is built from this session.
  client::SessionPtr session_ = StackSession();
  Client sqs_{session_};
  std::string url_;
};

TEST_F(SqsIntegration, AttributesSubscriptionAndMessages) {
  auto attrs =
      sqs_.GetQueueAttributes({.QueueUrl = url_, .AttributeNames = {"All"}}, closer::Background());
  ASSERT_OK(attrs);
  std::string arn = attrs->Attributes["QueueArn"];
  ASSERT_NE(arn.find("arn:aws:sqs:"), std::string::npos) << arn;
  // SQS returns attribute values as strings, counts included.
  EXPECT_EQ(attrs->Attributes["ApproximateNumberOfMessages"], "0");

  // Lets the topic send to this queue: the principal is open, and the condition narrows it to
  // requests whose source is the topic's ARN.
  nlohmann::json policy = {{"Version", "2012-10-17"},
                           {"Statement",
                            {{{"Effect", "Allow"},
                              {"Principal", "*"},
                              {"Action", "sqs:SendMessage"},
                              {"Resource", arn},
                              {"Condition", {{"ArnEquals", {{"aws:SourceArn", kTopic}}}}}}}}};
  ASSERT_OK(sqs_.SetQueueAttributes({.QueueUrl = url_, .Attributes = {{"Policy", policy.dump()}}},
                                    closer::Background()));
  auto again = sqs_.GetQueueAttributes({.QueueUrl = url_, .AttributeNames = {"Policy"}},
                                       closer::Background());
  ASSERT_OK(again);
  // Compares parsed documents, so a change in spacing or key order on the way does not matter.
  EXPECT_EQ(nlohmann::json::parse(again->Attributes["Policy"]), policy);

  sns::Client sns(session_);
  auto sub = sns.Subscribe({.TopicArn = kTopic,
                            .Protocol = "sqs",
                            .Endpoint = arn,
                            .Attributes = {{"RawMessageDelivery", "false"}},
                            .ReturnSubscriptionArn = true},
                           closer::Background());
  ASSERT_OK(sub);
  // A subscription ARN is the topic ARN, a colon and an identifier. Searching backwards from
  // position 0 can match at the start alone, which makes this a prefix test.
  EXPECT_EQ(sub->SubscriptionArn.rfind(std::string(kTopic) + ":", 0), 0u) << sub->SubscriptionArn;

  // Goes straight to the queue and not through the topic, so the body arrives without an SNS
  // envelope, whatever RawMessageDelivery says.
  ASSERT_OK(SendMessage(session_, url_, "hello from the test"));
  ReceiveMessageInput in;
  in.QueueUrl = url_;
  in.MaxNumberOfMessages = 10;
  in.VisibilityTimeout = 1;
  in.WaitTimeSeconds = 1;
  in.AttributeNames = {"All"};
  in.MessageAttributeNames = {"All"};
  auto received = sqs_.ReceiveMessage(in, closer::Background());
  ASSERT_OK(received);
  ASSERT_EQ(received->Messages.size(), 1u);
  const Message& m = received->Messages[0];
  EXPECT_EQ(m.Body, "hello from the test");
  EXPECT_FALSE(m.ReceiptHandle.empty());
  EXPECT_FALSE(m.MessageId.empty());
  EXPECT_TRUE(m.Attributes.count("SentTimestamp"));
  // Receiving merely hides a message for the visibility timeout, here one second. Deleting it
  // takes the receipt handle from this receive, not the message id.
  ASSERT_OK(sqs_.DeleteMessage({.QueueUrl = url_, .ReceiptHandle = m.ReceiptHandle},
                               closer::Background()));

  // Zero makes this a short poll, so the empty result comes back without a wait.
  in.WaitTimeSeconds = 0;
  auto empty = sqs_.ReceiveMessage(in, closer::Background());
  ASSERT_OK(empty);
  EXPECT_TRUE(empty->Messages.empty());
}

TEST_F(SqsIntegration, CancellingALongPollReturnsAtOnce) {
  auto closer = std::make_shared<closer::Closer>();
  // Closing waits for a registered callback. If it came sooner, the call could be cancelled before
  // it was sent, and the test would say nothing about a poll in progress.
  std::thread canceller([&] {
    // The transport watches the context while its request is under way: the poll has begun.
    EXPECT_TRUE(
        ::brimhaven::testing::Eventually([&] { return closer->Done().PendingCallbacks() > 0; }));
    (void)closer->Close();
  });
  auto start = std::chrono::steady_clock::now();
  ReceiveMessageInput in;
  in.QueueUrl = url_;
  // 20 seconds is the longest wait SQS allows. As the queue is empty, a return in under 10 seconds
  // can be put down to the cancellation.
  in.WaitTimeSeconds = 20;
  auto out = sqs_.ReceiveMessage(in, closer);
  auto elapsed = std::chrono::steady_clock::now() - start;
  // Joins before the first ASSERT, which returns on failure: destroying a thread that is still
  // joinable ends the whole program.
  canceller.join();
  ASSERT_FALSE(out.ok());
  EXPECT_TRUE(out.error().IsCanceled()) << out.error().message();
  EXPECT_LT(elapsed, std::chrono::seconds(10));
}

TEST(SqsErrors, MissingQueueUsesTheQueryErrorCode) {
  Client sqs(StackSession());
  // The URL points at port 1 on the loopback address, yet a service error is expected. The request
  // therefore has to go to the session's endpoint, with the URL sent as a plain parameter.
  auto out = sqs.GetQueueAttributes(
      {.QueueUrl = "http://127.0.0.1:1/000000000000/no-such-queue", .AttributeNames = {"All"}},
      closer::Background());
  ASSERT_FALSE(out.ok());
  // This is the code from the older query protocol, which callers compare against, although
  // requests are sent as JSON.
  EXPECT_EQ(out.error().code(), "AWS.SimpleQueueService.NonExistentQueue") << out.error().message();
  EXPECT_EQ(out.error().http_status(), 400);
}

TEST(SnsErrors, SubscribingToAMissingTopicIsNotFound) {
  sns::Client sns(StackSession());
  auto out = sns.Subscribe({.TopicArn = "arn:aws:sns:us-west-2:000000000000:no-such-topic",
                            .Protocol = "sqs",
                            .Endpoint = "arn:aws:sqs:us-west-2:000000000000:q"},
                           closer::Background());
  ASSERT_FALSE(out.ok());
  // SNS uses the bare code here, without the "Exception" ending that KMS has in NotFoundException.
  EXPECT_EQ(out.error().code(), "NotFound") << out.error().message();
}

}  // namespace
}  // namespace brimhaven::aws::sqs
