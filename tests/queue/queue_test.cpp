/*
 * Drives Queue through its whole life against the scripted SQS and SNS fakes: setup, polling,
 * background deletion of messages, and removal. A test pushes answers, builds a Queue with Make,
 * calls it, and then checks the recorded requests, the log and the resulting configuration.
 * Destroying a Queue waits for its deletions, so many tests limit its lifetime before they read
 * what was recorded. Answers must be pushed in the order in which the Queue will ask for them,
 * since an unscripted call succeeds with an empty output.
 */
#include "queue/queue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "queue/errors.h"
#include "tests/queue/fakes.h"
#include "tests/support/recording_logger.h"
#include "tests/support/test_util.h"

namespace brimhaven::queue {
namespace {

using brimhaven::testing::RecordingLogger;
using testing::FakeSNS;
using testing::FakeSQS;

constexpr char kTopic[] = "arn:aws:sns:us-west-2:1:brimhaven-production";
constexpr char kURL[] = "http://sqs/1/brimhaven-node_7-x";
constexpr char kArn[] = "arn:aws:sqs:us-west-2:1:brimhaven-node_7-x";

aws::sqs::GetQueueAttributesOutput Attributes(std::map<std::string, std::string> attributes) {
  return aws::sqs::GetQueueAttributesOutput{std::move(attributes)};
}

// MessageId is built before the receipt is moved into the message; the other way round it would
// read a moved-from string.
aws::sqs::Message Received(std::string body, std::string receipt = "r1") {
  aws::sqs::Message m;
  m.MessageId = "m-" + receipt;
  m.ReceiptHandle = std::move(receipt);
  m.Body = std::move(body);
  return m;
}

// An SNS envelope as SNS writes it, around `inner`.
std::string Envelope(const std::string& inner) {
  // The inner text is stored as a JSON string, so dump() escapes its quotes and the receiver has
  // to parse twice: first the envelope, then Message. Subject is null, which the decoder must
  // accept.
  return nlohmann::json{{"Type", "Notification"},
                        {"MessageId", "id-1"},
                        {"TopicArn", kTopic},
                        {"Subject", nullptr},
                        {"Message", inner},
                        {"Timestamp", "2026-01-01T00:00:00.000Z"},
                        {"SignatureVersion", "1"},
                        {"Signature", "sig"},
                        {"SigningCertURL", "https://cert"},
                        {"UnsubscribeURL", "https://unsub"}}
      .dump();
}

// Make hands the current fakes to the Queue, so a test that replaces sqs_ does so before calling
// Make; a Queue built earlier keeps the old fake. The host name callback captures the fixture and
// reads host_ when it runs.
class QueueTest : public ::testing::Test {
 protected:
  std::shared_ptr<Queue> Make(Config config = {}) {
    // A fixed topic lets tests compare against kTopic instead of the environment's default.
    if (config.TopicArn.empty()) config.TopicArn = kTopic;
    return Queue::New({.SQS = sqs_,
                       .SNS = sns_,
                       .Config = config,
                       .Logger = logger_,
                       .HostName = [this]() -> Result<std::string> { return host_; }});
  }

  std::shared_ptr<FakeSQS> sqs_ = std::make_shared<FakeSQS>();
  std::shared_ptr<FakeSNS> sns_ = std::make_shared<FakeSNS>();
  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
  // Held as a Result so that a test can make the host name lookup fail by assigning an Error.
  Result<std::string> host_ = std::string("node.7");
};

// The logged text has to describe the merged configuration, not the given one. Building a Queue
// makes no SQS call; that starts with Setup or a poll.
TEST_F(QueueTest, NewMergesAndLogsTheConfiguration) {
  Config given;
  given.QueueNamePrefix = "mine";
  auto q = Make(given);
  EXPECT_EQ(q->Config().QueueConfigPath, "/var/run/brimhaven/");
  EXPECT_EQ(q->Config().QueueNamePrefix, "mine");
  ASSERT_EQ(logger_->at("debug").size(), 1u);
  EXPECT_EQ(logger_->at("debug")[0],
            "brimhaven queue config: " + Format("%#v", {q->Config().Describe()}));
  EXPECT_TRUE(sqs_->calls().empty());
}

// The ARN is known only after the new queue's attributes are read, and both the policy and the
// subscription need it. This fixes the read between the creation and the other two requests.
TEST_F(QueueTest, SetupWithoutAQueueCreatesSubscribesAndAttachesTheExactPolicy) {
  sqs_->create_answers.push_back(aws::sqs::CreateQueueOutput{kURL});
  sqs_->attribute_answers.push_back(Attributes({{"QueueArn", kArn}}));
  auto q = Make();
  ASSERT_OK(q->Setup());
  EXPECT_EQ(sqs_->calls(),
            (std::vector<std::string>{"CreateQueue", "GetQueueAttributes", "SetQueueAttributes"}));
  // rfind with position 0 tests for a prefix. The dot of the host "node.7" has become an
  // underscore, and a random UUID follows.
  EXPECT_EQ(sqs_->creates[0].QueueName.rfind("brimhaven-node_7-", 0), 0u);
  EXPECT_TRUE(sqs_->creates[0].Attributes.empty());
  EXPECT_EQ(sqs_->attribute_reads[0].QueueUrl, kURL);
  EXPECT_EQ(sqs_->attribute_reads[0].AttributeNames, std::vector<std::string>{"All"});
  EXPECT_EQ(sqs_->attribute_writes[0].QueueUrl, kURL);
  // The policy is compared as text, so the order of its keys counts. It allows any AWS principal
  // to send, but on the condition that the source ARN is the topic's.
  EXPECT_EQ(sqs_->attribute_writes[0].Attributes,
            (aws::sqs::QueueAttributeMap{
                {"Policy", std::string(R"({"Version":"2012-10-17","Statement":[{"Action":)") +
                               R"("SQS:SendMessage","Resource":")" + kArn +
                               R"(","Effect":"Allow","Condition":{"ArnEquals":{"aws:SourceArn":")" +
                               kTopic + R"("}},"Principal":{"AWS":["*"]}}]})"}}));
  ASSERT_EQ(sns_->subscribes.size(), 1u);
  EXPECT_EQ(sns_->subscribes[0].TopicArn, kTopic);
  EXPECT_EQ(sns_->subscribes[0].Protocol, "sqs");
  EXPECT_EQ(sns_->subscribes[0].Endpoint, kArn);
  EXPECT_EQ(q->Config().QueueURL, kURL);
  EXPECT_EQ(q->Config().QueueArn, kArn);
}

// A readable message count is the sign that the configured queue exists. It is then used as it is,
// with no creation, policy write or subscription.
TEST_F(QueueTest, SetupKeepsAQueueThatAnswers) {
  Config given;
  given.QueueURL = kURL;
  sqs_->attribute_answers.push_back(Attributes({{"ApproximateNumberOfMessages", "3"}}));
  auto q = Make(given);
  ASSERT_OK(q->Setup());
  EXPECT_EQ(sqs_->calls(), std::vector<std::string>{"GetQueueAttributes"});
  EXPECT_TRUE(sns_->subscribes.empty());
}

TEST_F(QueueTest, SetupReplacesAQueueThatIsGoneOrUnreadable) {
  // Two ways of not answering: the service says that the queue does not exist, or the reply lacks
  // the message count. Both must lead to a new queue.
  for (auto answer : {Result<aws::sqs::GetQueueAttributesOutput>(Error::AWSService(
                          "AWS.SimpleQueueService.NonExistentQueue", "gone", 400, "r")),
                      Result<aws::sqs::GetQueueAttributesOutput>(Attributes({}))}) {
    sqs_ = std::make_shared<FakeSQS>();
    Config given;
    given.QueueURL = "http://old";
    // Only the first attribute read is scripted. The second, made for the new queue, gets an empty
    // output, and Setup still succeeds.
    sqs_->attribute_answers.push_back(answer);
    sqs_->create_answers.push_back(aws::sqs::CreateQueueOutput{kURL});
    auto q = Make(given);
    ASSERT_OK(q->Setup());
    EXPECT_EQ(sqs_->calls(),
              (std::vector<std::string>{"GetQueueAttributes", "CreateQueue", "GetQueueAttributes",
                                        "SetQueueAttributes"}));
    EXPECT_EQ(q->Config().QueueURL, kURL);
  }
}

// Each block fails one step later than the one before: the host name, the creation, the
// subscription.
TEST_F(QueueTest, SetupFailures) {
  Error throttled = Error::AWSService("Throttling", "slow down", 400, "r");
  {
    // The name is needed before anything can be created, so this failure leaves SQS untouched.
    host_ = Error::New("hostname: no name");
    EXPECT_EQ(Make()->Setup().message(), "hostname: no name");
    EXPECT_TRUE(sqs_->calls().empty());
    host_ = std::string("h");
  }
  {
    // The block above made no call, so this answer is the first one in the deque when CreateQueue
    // runs.
    sqs_->create_answers.push_back(throttled);
    EXPECT_EQ(Make()->Setup(), throttled) << "returned unchanged";
  }
  {
    // The error gets a prefix in its message but keeps its code and HTTP status, so callers can
    // still tell failures apart by code.
    sns_->subscribe_error = Error::AWSService("NotFound", "Topic does not exist", 404, "r2");
    sqs_->create_answers.push_back(aws::sqs::CreateQueueOutput{kURL});
    auto q = Make();
    Error err = q->Setup();
    EXPECT_EQ(err.message(), "error subscribing to SQS: " + sns_->subscribe_error.message());
    EXPECT_EQ(err.code(), "NotFound") << "the prefix keeps the AWS code";
    EXPECT_EQ(err.http_status(), 404);
    EXPECT_EQ(q->Config().QueueURL, kURL) << "the created queue stays known, for Delete";
  }
}

// The count arrives as text. An absent attribute is parsed as an empty string and reported as an
// error, not as 0.
TEST_F(QueueTest, ApproximateNumberOfMessages) {
  Config given;
  given.QueueURL = kURL;
  sqs_->attribute_answers.push_back(Attributes({{"ApproximateNumberOfMessages", "42"}}));
  sqs_->attribute_answers.push_back(Attributes({}));
  auto q = Make(given);
  EXPECT_EQ(*q->ApproximateNumberOfMessages(), 42);
  auto missing = q->ApproximateNumberOfMessages();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "parsing \"\": invalid syntax");
}

// The fake returns three messages although one was requested. Just the first is decoded and
// deleted; the other two are left alone.
TEST_F(QueueTest, PollTakesTheFirstMessageAndDeletesItInTheBackground) {
  Config given;
  given.QueueURL = kURL;
  aws::sqs::ReceiveMessageOutput three;
  for (const char* n : {"a/1", "a/2", "a/3"}) {
    three.Messages.push_back(Received(
        Envelope(R"({"Name":{"S":")" + std::string(n) + R"("},"UpdatedAt":{"S":"99"}})"), n));
  }
  sqs_->receive_answers.push_back(three);
  {
    // The inner scope destroys the Queue before the checks below, which read message_deletes
    // without a lock.
    auto q = Make(given);
    auto got = q->PollForSecret(closer::Background());
    ASSERT_OK(got);
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ((*got)->Name.S, "a/1");
    EXPECT_EQ((*got)->UpdatedAt.S, "99");
  }  // waits for the deletion
  ASSERT_EQ(sqs_->receives.size(), 1u);
  EXPECT_EQ(sqs_->receives[0].QueueUrl, kURL);
  EXPECT_EQ(sqs_->receives[0].MaxNumberOfMessages, 1) << "a receive hides what it returns";
  // One second each: the time the received message stays hidden from other receives, and the
  // long-poll wait used when the configuration gives 0.
  EXPECT_EQ(sqs_->receives[0].VisibilityTimeout, 1);
  EXPECT_EQ(sqs_->receives[0].WaitTimeSeconds, 1);
  ASSERT_EQ(sqs_->message_deletes.size(), 1u);
  EXPECT_EQ(sqs_->message_deletes[0].ReceiptHandle, "a/1");
  EXPECT_EQ(sqs_->message_deletes[0].QueueUrl, kURL);
  EXPECT_EQ(logger_->at("info"), std::vector<std::string>{"Received SQS update for secret: a/1"});
}

// Keys match whatever their case, but the spelling must agree: "updated_at" is not "UpdatedAt", so
// its value is dropped and the field stays empty. Unknown keys are skipped and null leaves a field
// empty. When "Message" and "message" both occur, the second one's value, "b", is the result.
TEST_F(QueueTest, PollDecodesKeysWithoutRegardToCase) {
  static const struct {
    std::string body;
    std::string name, updated_at;
    bool reset = false;
  } cases[] = {
      {Envelope(R"({"Name":{"S":"a/b/c"},"UpdatedAt":{"S":"99"}})"), "a/b/c", "99"},
      {Envelope(R"({"name":{"s":"a/b/c"},"updatedat":{"s":"99"}})"), "a/b/c", "99"},
      {Envelope(R"({"name":{"s":"a/b/c"},"updated_at":{"s":"99"}})"), "a/b/c", ""},
      {Envelope(R"({"NAME":{"S":"x","other":1},"UpdatedAt":null,"extra":[1]})"), "x", ""},
      {R"({"message":"{\"Name\":{\"S\":\"low\"}}","MESSAGEID":"1"})", "low", ""},
      {R"({"Message":"{\"Name\":{\"S\":\"a\"}}","message":"{\"Name\":{\"S\":\"b\"}}"})", "b", ""},
      // The broadcaster's reset: the key alone counts, whatever its value, and needs no name.
      {Envelope(R"({"Reset":{"S":"trimmed"},"UpdatedAt":{"S":"1700000000"}})"), "", "1700000000",
       true},
      {Envelope(R"({"rESET":null})"), "", "", true},
      {Envelope(R"({"reset":7,"Name":{"S":"n"}})"), "n", "", true},
  };
  for (const auto& c : cases) {
    sqs_ = std::make_shared<FakeSQS>();
    Config given;
    given.QueueURL = kURL;
    sqs_->receive_answers.push_back(aws::sqs::ReceiveMessageOutput{{Received(c.body)}});
    // The Queue is a temporary and is destroyed at the end of this statement, after its deletion
    // has finished. The result does not depend on it.
    auto got = Make(given)->PollForSecret(closer::Background());
    ASSERT_OK(got);
    ASSERT_TRUE(got->has_value()) << c.body;
    EXPECT_EQ((*got)->Name.S, c.name) << c.body;
    EXPECT_EQ((*got)->UpdatedAt.S, c.updated_at) << c.body;
    EXPECT_EQ((*got)->Reset, c.reset) << c.body;
  }
}

// A configured 0 stands for the default of 1 second, and 1 to 20 pass through unchanged. PollWait
// must report the value that is actually sent, not the configured 0.
TEST_F(QueueTest, TheReceiveWaitComesFromTheConfiguration) {
  for (auto [configured, sent] : {std::pair{0, 1}, {1, 1}, {20, 20}}) {
    sqs_ = std::make_shared<FakeSQS>();
    Config given;
    given.QueueURL = kURL;
    given.WaitTimeSeconds = configured;
    auto q = Make(given);
    EXPECT_EQ(q->PollWait(), std::chrono::seconds(sent));
    // No answer is scripted, so the poll finds no message, which is a success.
    ASSERT_OK(q->PollForSecret(closer::Background()));
    ASSERT_EQ(sqs_->receives.size(), 1u);
    EXPECT_EQ(sqs_->receives[0].WaitTimeSeconds, sent) << configured;
  }
  for (int refused : {-1, 21}) {
    Config given;
    given.TopicArn = kTopic;
    given.WaitTimeSeconds = refused;
    // Open returns the failure as a Result. The values lie just outside the range at either end.
    auto q = Queue::Open({.SQS = sqs_, .SNS = sns_, .Config = given});
    ASSERT_FALSE(q.ok()) << refused;
    EXPECT_EQ(q.error().message(),
              "queue: WaitTimeSeconds must be 1 to 20 seconds (0: 1 second), not " +
                  std::to_string(refused));
  }
}

// With PollSQS given, receives go there and the other requests stay on SQS. Setup accepts a count
// of "0": an empty queue still answers.
TEST_F(QueueTest, ReceivesGoThroughTheirOwnClientWhenGiven) {
  auto poller = std::make_shared<FakeSQS>();
  Config given;
  given.QueueURL = kURL;
  given.TopicArn = kTopic;
  auto q = Queue::New({.SQS = sqs_, .PollSQS = poller, .SNS = sns_, .Config = given});
  sqs_->attribute_answers.push_back(Attributes({{"ApproximateNumberOfMessages", "0"}}));
  ASSERT_OK(q->PollForSecret(closer::Background()));
  ASSERT_OK(q->Setup());
  EXPECT_EQ(poller->calls(), std::vector<std::string>{"ReceiveMessage"});
  EXPECT_EQ(sqs_->calls(), std::vector<std::string>{"GetQueueAttributes"});
}

// A message is deleted only after it has been decoded and found usable, so each of these bodies
// leaves message_deletes empty. The prefix tells the stage: "error parsing" for the envelope,
// "error marshaling" for the inner text, "unable to marshal name value" for a decoded secret
// without a name.
TEST_F(QueueTest, PollFailuresLeaveTheMessageInTheQueue) {
  static const struct {
    std::string body;
    std::string prefix;  // of the error text
  } cases[] = {
      {"not json", "error parsing SQS message: "},
      {"", "error parsing SQS message: "},
      {"[1]", "error parsing SQS message: cannot decode array into a queue.Message"},
      {R"({"Type":5})",
       "error parsing SQS message: cannot decode number into field Message.Type of type string"},
      {Envelope("{oops"), "error marshaling SQS message: "},
      {R"({"Type":"Notification"})", "error marshaling SQS message: "},  // empty inner text
      {Envelope(R"({"Name":"a"})"),
       "error marshaling SQS message: cannot decode string into field Secret.Name of type object"},
      {Envelope(R"({"Name":{"S":""},"UpdatedAt":{"S":"1"}})"),
       "unable to marshal name value from QueueMessage: {Type:Notification MessageID:id-1 "
       "RawSecret:{\"Name\":{\"S\":\"\"},\"UpdatedAt\":{\"S\":\"1\"}} "
       "Timestamp:2026-01-01T00:00:00.000Z SignatureVersion:1 Signature:sig "
       "SigningCertURL:https://cert UnsubscribeURL:https://unsub}"},
      {Envelope(R"({"UpdatedAt":{"S":"1"}})"), "unable to marshal name value from QueueMessage: "},
  };
  for (const auto& c : cases) {
    sqs_ = std::make_shared<FakeSQS>();
    Config given;
    given.QueueURL = kURL;
    sqs_->receive_answers.push_back(aws::sqs::ReceiveMessageOutput{{Received(c.body)}});
    {
      // The temporary Queue is gone after this statement, so a deletion started by mistake would
      // already be recorded when the list is checked.
      auto got = Make(given)->PollForSecret(closer::Background());
      ASSERT_FALSE(got.ok()) << c.body;
      EXPECT_EQ(got.error().message().rfind(c.prefix, 0), 0u) << c.body << "\n"
                                                              << got.error().message();
      // Callers use this to tell a bad message from a failing queue.
      EXPECT_TRUE(IsUnusableMessage(got.error())) << "a failure of the message, not the queue";
    }
    EXPECT_TRUE(sqs_->message_deletes.empty()) << c.body;
  }
}

// An empty receive is a success without a value, while a failed one returns the client's error
// unchanged.
TEST_F(QueueTest, PollWithoutMessagesOrWithAFailedReceive) {
  Config given;
  given.QueueURL = kURL;
  Error canceled = Error::Canceled();
  sqs_->receive_answers.push_back(aws::sqs::ReceiveMessageOutput{});
  sqs_->receive_answers.push_back(canceled);
  auto q = Make(given);
  auto none = q->PollForSecret(closer::Background());
  ASSERT_OK(none);
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(q->PollForSecret(closer::Background()).error(), canceled);
  EXPECT_TRUE(sqs_->message_deletes.empty());

  // A missing queue is recognized by its error code: AccessDenied is also a service error but does
  // not count.
  Error gone = Error::AWSService("AWS.SimpleQueueService.NonExistentQueue", "gone", 400, "r");
  sqs_->receive_answers.push_back(gone);
  auto failed = q->PollForSecret(closer::Background());
  EXPECT_TRUE(IsQueueMissing(failed.error()));
  EXPECT_FALSE(IsUnusableMessage(failed.error()));
  EXPECT_FALSE(IsQueueMissing(Error::AWSService("AccessDenied", "no", 403, "r")));
}

TEST_F(QueueTest, ACreatedQueueWritesItsArnToTheQueueFile) {
  brimhaven::testing::TempDir dir;
  // QueueFileName is left empty, so the default "queue_arn" applies and Setup replaces this file's
  // content, adding a newline after the ARN.
  auto file = dir.WriteFile("queue_arn", "an older queue's ARN");
  Config given;
  given.QueueConfigPath = dir.path().string();
  sqs_->create_answers.push_back(aws::sqs::CreateQueueOutput{kURL});
  sqs_->attribute_answers.push_back(Attributes({{"QueueArn", kArn}}));
  ASSERT_OK(Make(given)->Setup());
  EXPECT_EQ(brimhaven::testing::ReadFileOrDie(file), std::string(kArn) + "\n");

  // Without the directory there is no file, and the queue still works.
  given.QueueConfigPath = (dir.path() / "missing").string();
  sqs_->create_answers.push_back(aws::sqs::CreateQueueOutput{kURL});
  sqs_->attribute_answers.push_back(Attributes({{"QueueArn", kArn}}));
  ASSERT_OK(Make(given)->Setup());
  // The missing directory is not created either.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

// PollForSecret has returned by the time the deletion fails, so the log is the one place where the
// failure appears. The entry carries the request with its receipt handle as well as the cause.
TEST_F(QueueTest, AFailedDeletionIsLogged) {
  Config given;
  given.QueueURL = kURL;
  sqs_->receive_answers.push_back(
      aws::sqs::ReceiveMessageOutput{{Received(Envelope(R"({"Name":{"S":"n"}})"), "rh")}});
  sqs_->delete_message_errors.push_back(Error::New("connection reset"));
  (void)Make(given)->PollForSecret(closer::Background());
  // The temporary Queue above has waited for its deletion, so the entry is complete by now.
  auto errors = logger_->at("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("Error deleting SQS Message({", 0), 0u) << errors[0];
  EXPECT_NE(errors[0].find("ReceiptHandle:rh"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("}): connection reset"), std::string::npos) << errors[0];
}

// The file goes only once SQS has accepted the deletion. After a failed attempt it is still there,
// and Delete can be called again.
TEST_F(QueueTest, DeleteRemovesTheQueueThenTheFile) {
  brimhaven::testing::TempDir dir;
  Config given;
  given.QueueConfigPath = dir.path().string();
  given.QueueFileName = "queue_arn";
  auto file = dir.WriteFile("queue_arn", kArn);

  ASSERT_OK(Make(given)->Delete());
  EXPECT_TRUE(sqs_->calls().empty()) << "no URL: nothing to do";

  given.QueueURL = kURL;
  Error gone = Error::AWSService("AWS.SimpleQueueService.NonExistentQueue", "gone", 400, "r");
  // One error is scripted, so the first Delete with a URL fails and the second succeeds.
  sqs_->delete_queue_errors.push_back(gone);
  auto q = Make(given);
  EXPECT_EQ(q->Delete(), gone);
  EXPECT_TRUE(std::filesystem::exists(file));
  ASSERT_OK(q->Delete());
  EXPECT_FALSE(std::filesystem::exists(file));
  ASSERT_EQ(sqs_->queue_deletes.size(), 2u);
  EXPECT_EQ(sqs_->queue_deletes[1].QueueUrl, kURL);
  ASSERT_OK(q->Delete()) << "a missing file is no error";
}

// The Queue remembers the subscription it made itself and removes it once, either when Setup
// replaces a lost queue or in Delete.
TEST_F(QueueTest, RemovalAndReplacementTakeTheQueuesSubscriptionAlong) {
  sqs_->create_answers.push_back(aws::sqs::CreateQueueOutput{kURL});
  sqs_->attribute_answers.push_back(Attributes({{"QueueArn", kArn}}));
  auto q = Make();
  ASSERT_OK(q->Setup());
  ASSERT_EQ(sns_->subscribes.size(), 1u);

  // The queue is lost: its replacement removes the old subscription before making its own.
  sqs_->attribute_answers.push_back(
      Error::AWSService("AWS.SimpleQueueService.NonExistentQueue", "gone", 400, "r"));
  sqs_->create_answers.push_back(aws::sqs::CreateQueueOutput{kURL});
  // Second in the deque on purpose: Setup first reads the old queue and gets the error above, then
  // reads the new queue's ARN.
  sqs_->attribute_answers.push_back(Attributes({{"QueueArn", kArn}}));
  ASSERT_OK(q->Setup());
  ASSERT_EQ(sns_->unsubscribes.size(), 1u);
  EXPECT_EQ(sns_->unsubscribes[0].SubscriptionArn, "arn:sub");
  ASSERT_EQ(sns_->subscribes.size(), 2u);

  // A refused Unsubscribe (a policy without it) is logged; the queue still goes.
  const Error refused = Error::AWSService("AuthorizationError", "not allowed", 403, "r");
  sns_->unsubscribe_error = refused;
  ASSERT_OK(q->Delete());
  // The fake records the request before refusing it, so the failed attempt counts as the second
  // one.
  ASSERT_EQ(sns_->unsubscribes.size(), 2u);
  EXPECT_EQ(sqs_->queue_deletes.size(), 1u);
  ASSERT_EQ(logger_->at("error").size(), 1u);
  EXPECT_EQ(logger_->at("error")[0],
            "Error removing the update queue's subscription arn:sub: " + refused.message());
  // The refused Unsubscribe is not tried again, so the count stays at 2 even though the error is
  // still set.
  ASSERT_OK(q->Delete());
  EXPECT_EQ(sns_->unsubscribes.size(), 2u) << "each subscription is removed once";

  // A queue reused from the configuration made no subscription and removes none.
  Config given;
  given.QueueURL = kURL;
  // This Queue was given its URL and never ran Setup, so it has no subscription of its own to
  // remove.
  ASSERT_OK(Make(given)->Delete());
  EXPECT_EQ(sns_->unsubscribes.size(), 2u);
}

}  // namespace
}  // namespace brimhaven::queue
