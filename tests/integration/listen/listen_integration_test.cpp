// Update listening against tools/local-aws: the stack's broadcaster publishes each change of the
// main table on the environment's topic, fauxqs fans it out to the listener's queue in the SNS
// envelope, and the request record shows what the manager sent.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "aws/client/calls.h"
#include "aws/client/pipeline.h"
#include "aws/services/sqs/client.h"
#include "aws/services/sqs/codec.h"
#include "manager/manager.h"
#include "tests/integration/aws/services/session_fixture.h"
#include "tests/support/local_stack.h"
#include "tests/support/recording_logger.h"
#include "tests/support/test_util.h"

namespace brimhaven::manager {
namespace {

using brimhaven::testing::RecordingLogger;
using nlohmann::json;
using testing::TheLocalStack;

constexpr const char* kTable = "brimhaven-local";
constexpr const char* kTopic = "arn:aws:sns:us-west-2:000000000000:brimhaven-local";
constexpr auto kPatience = std::chrono::seconds(30);

// What the callbacks saw, one line per call: "<tag> <name> <updated_at> <other name's>".
class Calls {
 public:
  SecretUpdateCallback Recorder(const std::string& tag, const std::string& name) {
    return [this, tag, name](const SecretChangeset& c) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(tag + " " + name + " " + std::to_string(c.GetSecretUpdatedAt(name)) + " " +
                       (c.SecretHasBeenUpdated("other") ? "other" : "-"));
      cv_.notify_all();
    };
  }
  // Waits until `count` calls were seen; returns them.
  std::vector<std::string> WaitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    EXPECT_TRUE(cv_.wait_for(lock, kPatience, [&] { return lines_.size() >= count; }))
        << "only " << lines_.size() << " of " << count << " callbacks";
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// Recorded requests of a service (and operation, when given), in order.
std::vector<json> Recorded(const std::string& service, const std::string& operation = "") {
  std::vector<json> out;
  for (const auto& r : TheLocalStack()->Requests()) {
    if (r["service"] == service && (operation.empty() || r["operation"] == operation)) {
      out.push_back(r);
    }
  }
  return out;
}

// Main-table reads of `name` recorded so far.
int MainQueries(const std::string& name) {
  int n = 0;
  for (const auto& r : Recorded("dynamodb", "Query")) {
    if (r["params"]["TableName"] == kTable &&
        r["params"]["ExpressionAttributeValues"][":name"]["S"] == name) {
      ++n;
    }
  }
  return n;
}

bool Eventually(const std::function<bool()>& condition) {
  return brimhaven::testing::Eventually(condition, kPatience);
}

// Lines logged at error level that start with `prefix`.
std::size_t Logged(RecordingLogger& logger, const std::string& prefix) {
  std::size_t n = 0;
  for (const auto& line : logger.at("error")) n += line.rfind(prefix, 0) == 0;
  return n;
}

// Puts `body` into the queue as it stands: SendMessage is no operation of our client.
void SendRaw(const std::string& queueURL, const std::string& body) {
  aws::client::Pipeline pipeline(testing::StackSession(), "sqs");
  auto call = aws::client::JsonCall(aws::sqs::kJson, aws::sqs::kService, "SendMessage",
                                    {{"QueueUrl", queueURL}, {"MessageBody", body}});
  ASSERT_OK(call);
  ASSERT_OK(pipeline.Send(*call, nullptr));
}

void Publish(const std::string& message) {
  TheLocalStack()->Admin("POST", "/_local/publish", {{"topicArn", kTopic}, {"message", message}});
}

std::shared_ptr<Manager> NewManager(manager::Config cfg) {
  cfg.Environment = "local";
  cfg.ServiceName = "listen-integration-test";
  if (cfg.Queue.IsZero()) cfg.Queue.Environment = "local";
  return Manager::New(cfg);
}

std::string Value(const std::shared_ptr<const Secret>& s) {
  return s ? std::string(s->Plaintext.begin(), s->Plaintext.end()) : "<none>";
}

Error Store(Manager& writer, const std::string& name, const std::string& value) {
  Secret s;
  s.Name = name;
  s.Plaintext = ToSecureBytes(value);
  return writer.Put(s);
}

TEST(ListenIntegrationTest, UpdatesReachTheCacheAndTheCallbacks) {
  testing::TempDir dir;
  auto queueFile = dir.WriteFile("queue_arn", "written by someone else");
  auto logger = std::make_shared<RecordingLogger>();
  manager::Config cfg;
  cfg.Logger = logger;
  cfg.Queue.Environment = "local";
  cfg.Queue.QueueConfigPath = dir.path().string();
  auto m = NewManager(cfg);
  auto writer = NewManager({});
  ASSERT_OK(Store(*writer, "listen/a", "v1"));
  TheLocalStack()->Reset();

  Calls calls;
  m->RegisterSecretUpdateCallback("listen/a", calls.Recorder("first", "listen/a"));
  m->RegisterSecretUpdateCallback("listen/a", calls.Recorder("second", "listen/a"));
  m->RegisterSecretUpdateCallback("listen/b", calls.Recorder("b", "listen/b"));
  ASSERT_OK(m->ListenForUpdates());

  // Setup: a new queue, its ARN, the policy, the subscription; nothing asked before creating.
  auto sqs = Recorded("sqs");
  ASSERT_GE(sqs.size(), 3u);
  EXPECT_EQ(sqs[0]["operation"], "CreateQueue");
  std::string queueName = sqs[0]["params"]["QueueName"];
  EXPECT_EQ(queueName.rfind("brimhaven-", 0), 0u) << queueName;
  EXPECT_EQ(sqs[1]["operation"], "GetQueueAttributes");
  EXPECT_EQ(sqs[1]["params"]["AttributeNames"], json::array({"All"}));
  std::string queueURL = sqs[1]["params"]["QueueUrl"];
  std::string queueArn = "arn:aws:sqs:us-west-2:000000000000:" + queueName;
  EXPECT_EQ(sqs[2]["operation"], "SetQueueAttributes");
  EXPECT_EQ(sqs[2]["params"]["Attributes"]["Policy"],
            std::string(R"({"Version":"2012-10-17","Statement":[{"Action":"SQS:SendMessage",)") +
                R"("Resource":")" + queueArn +
                R"(","Effect":"Allow","Condition":{"ArnEquals":{"aws:SourceArn":")" + kTopic +
                R"("}},"Principal":{"AWS":["*"]}}]})");
  auto sns = Recorded("sns");
  ASSERT_EQ(sns.size(), 1u);
  EXPECT_EQ(sns[0]["operation"], "Subscribe");
  EXPECT_EQ(sns[0]["params"]["TopicArn"], kTopic);
  EXPECT_EQ(sns[0]["params"]["Protocol"], "sqs");
  EXPECT_EQ(sns[0]["params"]["Endpoint"], queueArn);

  // Without a wait of the caller's, each receive waits one second.
  ASSERT_TRUE(Eventually([] { return !Recorded("sqs", "ReceiveMessage").empty(); }));
  EXPECT_EQ(Recorded("sqs", "ReceiveMessage")[0]["params"]["WaitTimeSeconds"], 1);

  // One table read, then the cache until the update arrives; then one read again.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Value(*m->Get("listen/a")), "v1");
  EXPECT_EQ(MainQueries("listen/a"), 1);
  ASSERT_OK(Store(*writer, "listen/a", "v2"));
  auto seen = calls.WaitFor(2);
  auto current = writer->GetEncrypted("listen/a");
  ASSERT_OK(current);
  std::string stamp = std::to_string((*current)->UpdatedAt);
  EXPECT_EQ(seen, (std::vector<std::string>{"first listen/a " + stamp + " -",
                                            "second listen/a " + stamp + " -"}));
  int before = MainQueries("listen/a");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Value(*m->Get("listen/a")), "v2");
  EXPECT_EQ(MainQueries("listen/a"), before + 1);

  // Bodies that cannot be used fail the poll, stay in the queue and come back; listening goes
  // on. An unparsable updated_at is logged and runs no callback.
  SendRaw(queueURL, "not json at all");
  Publish(R"({"UpdatedAt":{"S":"1"}})");
  Publish(R"({"Name":{"S":"listen/a"},"UpdatedAt":{"S":"12abc"}})");
  const std::string failed = "Failed to listen for secret update. err: ";
  EXPECT_TRUE(Eventually([&] {
    return Logged(*logger, failed + "error parsing SQS message: ") >= 1 &&
           Logged(*logger, failed + "unable to marshal name value from QueueMessage: {Type:") >= 1;
  })) << "each bad message fails the poll and listening goes on";
  EXPECT_TRUE(Eventually(
      [&] { return Logged(*logger, failed + "parsing \"12abc\": invalid syntax") == 1; }));

  // SNS's own key spellings with "Subject": null, and three updates at once.
  json envelope = {{"Type", "Notification"},
                   {"MessageId", "9f6c"},
                   {"TopicArn", kTopic},
                   {"Subject", nullptr},
                   {"Message", R"({"Name":{"S":"listen/b"},"UpdatedAt":{"S":"5"}})"},
                   {"Timestamp", "2026-12-16T12:00:00.000Z"},
                   {"SignatureVersion", "1"},
                   {"Signature", "c2ln"},
                   {"SigningCertURL", "https://sns.us-west-2.amazonaws.com/cert.pem"},
                   {"UnsubscribeURL", "https://sns.us-west-2.amazonaws.com/?Action=Unsubscribe"}};
  SendRaw(queueURL, envelope.dump());
  for (const char* at : {"6", "7", "8"}) {
    Publish(std::string(R"({"Name":{"S":"listen/b"},"UpdatedAt":{"S":")") + at + R"("}})");
  }
  seen = calls.WaitFor(6);
  std::vector<std::string> forB(seen.begin() + 2, seen.end());
  std::sort(forB.begin(), forB.end());
  EXPECT_EQ(forB, (std::vector<std::string>{"b listen/b 5 -", "b listen/b 6 -", "b listen/b 7 -",
                                            "b listen/b 8 -"}));
  // Every message with a name was deleted once: the update, 12abc, the envelope and the three.
  EXPECT_TRUE(Eventually([] { return Recorded("sqs", "DeleteMessage").size() == 6; }))
      << Recorded("sqs", "DeleteMessage").size();

  // Stop: the cache is off, the subscription, the queue and its file are gone, the thread ends.
  ASSERT_OK(m->StopListeningForUpdates());
  EXPECT_FALSE(std::filesystem::exists(queueFile));
  auto unsubscribed = Recorded("sns", "Unsubscribe");
  ASSERT_EQ(unsubscribed.size(), 1u);
  EXPECT_EQ(unsubscribed[0]["status"], 200);
  EXPECT_EQ(unsubscribed[0]["params"]["SubscriptionArn"].get<std::string>().rfind(
                std::string(kTopic) + ":", 0),
            0u);
  before = MainQueries("listen/a");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Value(*m->Get("listen/a")), "v2");
  EXPECT_EQ(MainQueries("listen/a"), before + 2);
  (void)m->CleanUp();
  m.reset();
  auto after = Recorded("sqs");
  auto deleted = std::find_if(after.begin(), after.end(),
                              [](const json& r) { return r["operation"] == "DeleteQueue"; });
  ASSERT_NE(deleted, after.end());
  EXPECT_EQ((*deleted)["params"]["QueueUrl"], queueURL);
  for (auto it = deleted; it != after.end(); ++it) {
    EXPECT_NE((*it)["operation"], "ReceiveMessage") << "a poll after the queue was deleted";
  }
  aws::sqs::Client client(testing::StackSession());
  auto gone = client.GetQueueAttributes({queueURL, {"All"}}, closer::Background());
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().code(), "AWS.SimpleQueueService.NonExistentQueue");
  (void)writer->CleanUp();
}

TEST(ListenIntegrationTest, AQueueURLGivenByTheCallerIsReused) {
  aws::sqs::Client client(testing::StackSession());
  auto created = client.CreateQueue({.QueueName = "listen-given-queue"}, closer::Background());
  ASSERT_OK(created);
  manager::Config cfg;
  cfg.Queue.Environment = "local";
  cfg.Queue.QueueURL = created->QueueUrl;
  auto m = NewManager(cfg);
  TheLocalStack()->Reset();
  ASSERT_OK(m->ListenForUpdates());
  std::vector<std::string> operations;
  for (const auto& r : Recorded("sqs")) {
    if (r["operation"] != "ReceiveMessage") operations.push_back(r["operation"]);
  }
  EXPECT_EQ(operations, std::vector<std::string>{"GetQueueAttributes"});
  EXPECT_TRUE(Recorded("sns").empty());
  EXPECT_EQ(Recorded("sqs", "GetQueueAttributes")[0]["params"]["QueueUrl"], created->QueueUrl);
  ASSERT_OK(m->StopListeningForUpdates());
  EXPECT_EQ(
      client.GetQueueAttributes({created->QueueUrl, {"All"}}, closer::Background()).error().code(),
      "AWS.SimpleQueueService.NonExistentQueue");
  (void)m->CleanUp();
}

// Messages that cannot be used stay in the queue and come back; the updates queued behind them
// are still heard.
TEST(ListenIntegrationTest, UnusableMessagesDoNotHoldBackTheUpdatesBehindThem) {
  aws::sqs::Client client(testing::StackSession());
  auto created = client.CreateQueue({.QueueName = "listen-poisoned-queue"}, closer::Background());
  ASSERT_OK(created);
  SendRaw(created->QueueUrl, "not json at all");
  SendRaw(created->QueueUrl, json({{"Type", "Notification"}, {"Message", "{}"}}).dump());
  for (const char* at : {"1", "2", "3"}) {
    SendRaw(created->QueueUrl,
            json({{"Type", "Notification"},
                  {"TopicArn", kTopic},
                  {"Message", std::string(R"({"Name":{"S":"listen/behind"},"UpdatedAt":{"S":")") +
                                  at + R"("}})"}})
                .dump());
  }
  manager::Config cfg;
  cfg.Queue.Environment = "local";
  cfg.Queue.QueueURL = created->QueueUrl;
  auto m = NewManager(cfg);
  Calls calls;
  m->RegisterSecretUpdateCallback("listen/behind", calls.Recorder("c", "listen/behind"));
  ASSERT_OK(m->ListenForUpdates());
  std::vector<std::string> seen = calls.WaitFor(3);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"c listen/behind 1 -", "c listen/behind 2 -",
                                            "c listen/behind 3 -"}));
  ASSERT_OK(m->StopListeningForUpdates());
  (void)m->CleanUp();
}

// The URL of the queue the manager polls now (its latest ReceiveMessage).
std::string PolledQueueURL() {
  auto polls = Recorded("sqs", "ReceiveMessage");
  return polls.empty() ? "" : polls.back()["params"]["QueueUrl"].get<std::string>();
}

// A callback that counts the updates of one name and keeps the last "updated_at".
struct UpdateCounter {
  explicit UpdateCounter(std::string watched) : name(std::move(watched)) {}
  const std::string name;
  std::atomic<int> seen{0};
  std::atomic<int> everything{0};  // calls that said anything may have changed (updated_at 0)
  std::atomic<std::int64_t> last{0};
  SecretUpdateCallback Callback() {
    return [this](const SecretChangeset& c) {
      last = c.GetSecretUpdatedAt(name);
      if (c.SecretHasBeenUpdated(name) && last == 0) ++everything;
      ++seen;
    };
  }
};

TEST(ListenIntegrationTest, AReadWhoseDecryptOverlapsAnUpdateDoesNotKeepTheOldValue) {
  auto m = NewManager({});
  auto writer = NewManager({});
  ASSERT_OK(Store(*writer, "listen/overlap", "v1"));
  UpdateCounter updates("listen/overlap");
  m->RegisterSecretUpdateCallback("listen/overlap", updates.Callback());
  ASSERT_OK(m->ListenForUpdates());
  TheLocalStack()->Reset();

  TheLocalStack()->InjectFault("kms", "Decrypt", 1, "delay", 3000);
  std::thread reader([&] { EXPECT_EQ(Value(*m->Get("listen/overlap")), "v1"); });
  ASSERT_TRUE(Eventually([] { return !Recorded("kms", "Decrypt").empty(); }));
  ASSERT_OK(Store(*writer, "listen/overlap", "v2"));
  EXPECT_TRUE(Eventually([&] { return updates.seen == 1; })) << "the update while in flight";
  ASSERT_TRUE(Recorded("kms", "Decrypt")[0]["status"].is_null()) << "the Decrypt ended too soon";
  reader.join();

  EXPECT_EQ(Value(*m->Get("listen/overlap")), "v2") << "the old value was not kept";
  ASSERT_OK(m->StopListeningForUpdates());
  (void)m->CleanUp();
  (void)writer->CleanUp();
}

TEST(ListenIntegrationTest, AQueueDeletedUnderTheListenerIsReplaced) {
  auto logger = std::make_shared<RecordingLogger>();
  manager::Config cfg;
  cfg.Logger = logger;
  auto m = NewManager(cfg);
  auto writer = NewManager({});
  ASSERT_OK(Store(*writer, "listen/lost", "v1"));
  UpdateCounter updates("listen/lost");
  m->RegisterSecretUpdateCallback("listen/lost", updates.Callback());
  TheLocalStack()->Reset();
  ASSERT_OK(m->ListenForUpdates());
  EXPECT_EQ(Value(*m->Get("listen/lost")), "v1");
  ASSERT_TRUE(Eventually([] { return !PolledQueueURL().empty(); }));
  const std::string lost = PolledQueueURL();

  aws::sqs::Client client(testing::StackSession());
  ASSERT_OK(client.DeleteQueue({lost}, closer::Background()));
  // Broadcast while no queue of the listener exists: nobody hears it.
  ASSERT_OK(Store(*writer, "listen/lost", "v2"));

  ASSERT_TRUE(Eventually([] { return Recorded("sqs", "CreateQueue").size() == 2; }))
      << ::testing::PrintToString(logger->at("error"));
  ASSERT_TRUE(Eventually([&] { return !PolledQueueURL().empty() && PolledQueueURL() != lost; }));
  const std::string replacement = PolledQueueURL();
  auto created = Recorded("sqs", "CreateQueue");
  const std::string name = created[1]["params"]["QueueName"];
  EXPECT_NE(lost.substr(lost.rfind('/') + 1), name) << "a new name";
  EXPECT_EQ(name.rfind("brimhaven-", 0), 0u) << name;
  auto subscribed = Recorded("sns", "Subscribe");
  ASSERT_EQ(subscribed.size(), 2u);
  EXPECT_EQ(subscribed[1]["params"]["Endpoint"], "arn:aws:sqs:us-west-2:000000000000:" + name);
  ASSERT_EQ(logger->at("warn").size(), 1u);
  EXPECT_EQ(logger->at("warn")[0].rfind("The update queue no longer existed", 0), 0u);
  EXPECT_EQ(Recorded("sns", "Unsubscribe").size(), 1u) << "the lost queue's subscription goes";
  // The broadcast of v2 may have been lost, so the callbacks hear that anything may have changed.
  EXPECT_TRUE(Eventually([&] { return updates.everything == 1; }));

  EXPECT_EQ(Value(*m->Get("listen/lost")), "v2") << "the missed update is not served stale";
  ASSERT_OK(Store(*writer, "listen/lost", "v3"));
  auto v3 = writer->GetEncrypted("listen/lost");
  ASSERT_OK(v3);
  EXPECT_TRUE(Eventually([&] { return updates.last == (*v3)->UpdatedAt; }))
      << "the new queue hears updates";
  EXPECT_EQ(Value(*m->Get("listen/lost")), "v3");

  ASSERT_OK(m->StopListeningForUpdates());
  auto deleted = Recorded("sqs", "DeleteQueue");
  ASSERT_FALSE(deleted.empty());
  EXPECT_EQ(deleted.back()["params"]["QueueUrl"], replacement);
  (void)m->CleanUp();
  (void)writer->CleanUp();
}

TEST(ListenIntegrationTest, PersistentlyFailingPollsPauseAndTheCacheIsBypassedMeanwhile) {
  auto logger = std::make_shared<RecordingLogger>();
  manager::Config cfg;
  cfg.Logger = logger;
  auto m = NewManager(cfg);
  auto writer = NewManager({});
  ASSERT_OK(Store(*writer, "listen/denied", "v1"));
  ASSERT_OK(m->ListenForUpdates());
  EXPECT_EQ(Value(*m->Get("listen/denied")), "v1");
  TheLocalStack()->Reset();

  TheLocalStack()->Admin("POST", "/_local/faults",
                         {{"service", "sqs"},
                          {"operation", "ReceiveMessage"},
                          {"kind", "error"},
                          {"code", "AccessDenied"},
                          {"status", 403},
                          {"message", "denied by the test"},
                          {"persistent", true}});
  const auto window = std::chrono::seconds(6);
  const auto start = std::chrono::steady_clock::now();
  const std::string failed = "Failed to listen for secret update. err: AccessDenied";
  ASSERT_TRUE(Eventually([&] { return Logged(*logger, failed) >= 1; }));
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Value(*m->Get("listen/denied")), "v1");
  EXPECT_EQ(MainQueries("listen/denied"), 2) << "reads go to the table while polls fail";
  std::this_thread::sleep_until(start + window);
  TheLocalStack()->ClearFaults();
  // Pauses of about 1, 2 and 4 s fit in the window: four or five polls, not thousands.
  const std::size_t polls = Recorded("sqs", "ReceiveMessage").size();
  EXPECT_GE(polls, 2u);
  EXPECT_LE(polls, 6u);
  EXPECT_TRUE(Eventually([&] { return Logged(*logger, failed) == polls; }))
      << "one line per failed poll";

  // Once a poll works the cache is used again.
  EXPECT_TRUE(Eventually([] {
    // The last one is usually still waiting for messages.
    auto recorded = Recorded("sqs", "ReceiveMessage");
    return std::any_of(recorded.begin(), recorded.end(),
                       [](const json& r) { return r["status"] == 200; });
  }));
  const int before = MainQueries("listen/denied");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Value(*m->Get("listen/denied")), "v1");
  EXPECT_EQ(MainQueries("listen/denied"), before + 1);
  ASSERT_OK(m->StopListeningForUpdates());
  (void)m->CleanUp();
  (void)writer->CleanUp();
}

TEST(ListenIntegrationTest, AHeldPollMakesTheListenerBlindUntilAPollAnswersAgain) {
  auto logger = std::make_shared<RecordingLogger>();
  manager::Config cfg;
  cfg.Logger = logger;
  auto m = NewManager(cfg);
  auto writer = NewManager({});
  ASSERT_OK(Store(*writer, "listen/held", "v1"));
  UpdateCounter updates("listen/held");
  m->RegisterSecretUpdateCallback("listen/held", updates.Callback());
  ASSERT_OK(m->ListenForUpdates());
  EXPECT_EQ(Value(*m->Get("listen/held")), "v1");
  TheLocalStack()->Reset();
  // The next receive is held far past its one-second wait, as by a network that drops nothing
  // and answers nothing.
  TheLocalStack()->InjectFault("sqs", "ReceiveMessage", 1, "delay", 30000);
  ASSERT_TRUE(Eventually([] {
    auto polls = Recorded("sqs", "ReceiveMessage");
    return !polls.empty() && polls[0]["fault"] == "delay";
  }));
  EXPECT_TRUE(Eventually([&] { return m->ListeningState().blind; }))
      << "blind once the poll is overdue, before it fails";
  const int before = MainQueries("listen/held");
  EXPECT_EQ(Value(*m->Get("listen/held")), "v1");
  EXPECT_EQ(MainQueries("listen/held"), before + 1) << "read from the table while blind";

  // The listener gives the held poll up and polls again; the cache starts over and the
  // callbacks hear that anything may have changed.
  EXPECT_TRUE(Eventually([&] { return !m->ListeningState().blind; }));
  EXPECT_EQ(Recorded("sqs", "ReceiveMessage")[0]["status"], nullptr) << "the held poll was dropped";
  EXPECT_TRUE(Eventually([&] { return updates.everything == 1; }));
  EXPECT_EQ(m->ListeningState().failedPolls, 1u);
  EXPECT_EQ(Logged(*logger, "Failed to listen for secret update. err: "), 1u);
  ASSERT_OK(m->StopListeningForUpdates());
  (void)m->CleanUp();
  (void)writer->CleanUp();
}

TEST(ListenIntegrationTest, AFailedPollIsHeardAtItsFirstAnswerNotAfterRetries) {
  auto m = NewManager({});
  ASSERT_OK(m->ListenForUpdates());
  TheLocalStack()->Reset();
  TheLocalStack()->InjectFault("sqs", "ReceiveMessage", 1, "500");
  auto faulted = [] {
    std::size_t n = 0;
    for (const auto& r : Recorded("sqs", "ReceiveMessage")) n += r.value("fault", "") == "500";
    return n;
  };
  ASSERT_TRUE(Eventually([&] { return faulted() == 1; }));
  // A retry would have hidden the failure behind the next attempt's answer.
  EXPECT_TRUE(Eventually([&] { return m->ListeningState().failedPolls == 1; }));
  ASSERT_OK(m->StopListeningForUpdates());
  (void)m->CleanUp();
}

TEST(ListenIntegrationTest, TheBroadcastersResetEmptiesTheCacheAndRunsTheCallbacks) {
  auto m = NewManager({});
  auto writer = NewManager({});
  ASSERT_OK(Store(*writer, "listen/reset", "v1"));
  UpdateCounter updates("listen/reset");
  m->RegisterSecretUpdateCallback("listen/reset", updates.Callback());
  ASSERT_OK(m->ListenForUpdates());
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Value(*m->Get("listen/reset")), "v1");
  const int before = MainQueries("listen/reset");
  Publish(R"({"Reset":{"S":"trimmed"},"UpdatedAt":{"S":"1767225600"}})");
  EXPECT_TRUE(Eventually([&] { return updates.everything == 1; }));
  EXPECT_EQ(Value(*m->Get("listen/reset")), "v1");
  EXPECT_EQ(MainQueries("listen/reset"), before + 1) << "the cache started over";
  EXPECT_TRUE(Eventually([] { return Recorded("sqs", "DeleteMessage").size() >= 1; }));
  ASSERT_OK(m->StopListeningForUpdates());
  (void)m->CleanUp();
  (void)writer->CleanUp();
}

TEST(ListenIntegrationTest, LongPollsHearAnUpdateWithoutWaitingOutTheirWait) {
  manager::Config cfg;
  cfg.Queue.WaitTimeSeconds = 20;  // alone: the queue is still the environment's
  auto m = NewManager(cfg);
  auto writer = NewManager({});
  ASSERT_OK(Store(*writer, "listen/long", "v1"));
  UpdateCounter updates("listen/long");
  m->RegisterSecretUpdateCallback("listen/long", updates.Callback());
  TheLocalStack()->Reset();
  ASSERT_OK(m->ListenForUpdates());
  ASSERT_TRUE(Eventually([] { return !Recorded("sqs", "ReceiveMessage").empty(); }));
  EXPECT_EQ(Recorded("sqs", "ReceiveMessage")[0]["params"]["WaitTimeSeconds"], 20);
  EXPECT_EQ(Recorded("sns", "Subscribe")[0]["params"]["TopicArn"], kTopic);
  ASSERT_OK(Store(*writer, "listen/long", "v2"));
  EXPECT_TRUE(Eventually([&] { return updates.seen == 1; }));
  EXPECT_LE(Recorded("sqs", "ReceiveMessage").size(), 2u) << "heard by the poll that waited";

  // A stop ends the poll in flight: the thread is joined long before the wait is out.
  ASSERT_OK(m->StopListeningForUpdates());
  const auto stopped = std::chrono::steady_clock::now();
  (void)m->CleanUp();
  m.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(10));
  (void)writer->CleanUp();
}

}  // namespace
}  // namespace brimhaven::manager
