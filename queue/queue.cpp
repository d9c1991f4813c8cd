#include "queue/queue.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fstream>

#include "core/errno_text.h"
#include "core/parse_int.h"
#include "policy/document.h"
#include "queue/errors.h"
#include "queue/identifier.h"
#include "queue/message.h"
#include "resource/unloadable_environment.h"

namespace brimhaven::queue {

namespace {

// One message per receive: a receive hides every message it returns for the visibility
// timeout, and of a batch only the first would be handled, so a message that cannot be used
// (left in the queue to come back) would keep the updates queued behind it hidden for good.
constexpr std::int32_t kMaxNumberOfMessages = 1;
constexpr std::int32_t kVisibilityTimeoutSeconds = 1;
constexpr std::int64_t kDefaultWaitTimeSeconds = 1;
// SQS's longest receive wait.
constexpr std::int64_t kMaxWaitTimeSeconds = 20;

Result<std::string> SystemHostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) {
    return Error::New(std::string("hostname: ") + ErrnoText(errno));
  }
  return std::string(name);
}

// The cause with a fixed text before it; its kind and AWS code travel with it.
Error WithPrefix(const Error& cause, std::string_view prefix) {
  return Error::Wrap(cause, std::string(prefix) + cause.message());
}

// A message that cannot be used: the cause's text behind `prefix`, marked as a message's failure
// rather than the queue's.
Error UnusableMessage(const Error& cause, std::string_view prefix) {
  return Error::Typed(kUnusableMessage, std::string(prefix) + cause.message());
}

// A received message as the deletion error shows it; the body holds only a name and a time.
std::string Describe(const aws::sqs::Message& m) {
  return Sprintf("%+v", FormatRecord{"sqs.Message",
                                     {{"Body", m.Body},
                                      {"MD5OfBody", m.MD5OfBody},
                                      {"MessageId", m.MessageId},
                                      {"ReceiptHandle", m.ReceiptHandle}}});
}

}  // namespace

std::shared_ptr<Queue> Queue::New(QueueTemplate queueTemplate) {
  auto queue = Open(std::move(queueTemplate));
  if (!queue.ok()) resource::ExitUnloadableEnvironment(queue.error());
  return *std::move(queue);
}

Result<std::shared_ptr<Queue>> Queue::Open(QueueTemplate queueTemplate) {
  const std::int64_t wait = queueTemplate.Config.WaitTimeSeconds;
  if (wait < 0 || wait > kMaxWaitTimeSeconds) {
    return Errorf("queue: WaitTimeSeconds must be 1 to %d seconds (0: 1 second), not %d",
                  kMaxWaitTimeSeconds, wait);
  }
  auto completed = CompleteWithDefaults(std::move(queueTemplate.Config));
  if (!completed.ok()) return completed.error();
  queueTemplate.Config = *std::move(completed);
  if (queueTemplate.Logger) {
    queueTemplate.Logger->Debugf("brimhaven queue config: %#v", {queueTemplate.Config.Describe()});
  }
  return std::shared_ptr<Queue>(new Queue(std::move(queueTemplate)));
}

Queue::Queue(QueueTemplate queueTemplate)
    : sqs_(std::move(queueTemplate.SQS)),
      poll_sqs_(queueTemplate.PollSQS ? std::move(queueTemplate.PollSQS) : sqs_),
      sns_(std::move(queueTemplate.SNS)),
      logger_(std::move(queueTemplate.Logger)),
      hostName_(queueTemplate.HostName ? std::move(queueTemplate.HostName) : SystemHostName),
      config_(std::move(queueTemplate.Config)) {}

Queue::~Queue() = default;

queue::Config Queue::Config() const {
  MutexLock lock(config_lock_);
  return config_;
}

// With no QueueURL the count fails before a request is sent, so a first Setup goes on to
// createQueue. A queue that is kept does not get its policy or subscription renewed.
Error Queue::Setup() {
  // A queue that answers is kept; anything else (no URL, a queue deleted meanwhile, an unreadable
  // count) means a new one.
  if (ApproximateNumberOfMessages().ok()) return Error();
  return createQueue();
}

std::chrono::seconds Queue::PollWait() const {
  const std::int64_t wait = Config().WaitTimeSeconds;
  return std::chrono::seconds(wait > 0 ? wait : kDefaultWaitTimeSeconds);
}

Error Queue::createQueue() {
  // The subscription of a queue that was lost would stay on the topic for good.
  unsubscribe();
  auto host = hostName_();
  if (!host.ok()) return host.error();
  aws::sqs::CreateQueueInput create;
  auto name = buildQueueIdentifier(Config().QueueNamePrefix, *host);
  if (!name.ok()) return name.error();
  create.QueueName = *std::move(name);
  auto created = sqs_->CreateQueue(create, closer::Background());
  if (!created.ok()) return created.error();
  {
    MutexLock lock(config_lock_);
    config_.QueueURL = created->QueueUrl;
  }

  auto arn = getQueueAttributes("QueueArn");
  if (!arn.ok()) return arn.error();
  {
    MutexLock lock(config_lock_);
    config_.QueueArn = *arn;
  }

  auto policy = generateQueuePolicy();
  if (!policy.ok()) return policy.error();
  aws::sqs::SetQueueAttributesInput attributes;
  attributes.QueueUrl = created->QueueUrl;
  attributes.Attributes = {{"Policy", *policy}};
  if (auto set = sqs_->SetQueueAttributes(attributes, closer::Background()); !set.ok())
    return set.error();

  if (Error err = subscribe(); !err.ok()) return WithPrefix(err, "error subscribing to SQS: ");
  writeQueueFile();
  return Error();
}

void Queue::writeQueueFile() {
  queue::Config config = Config();
  const std::filesystem::path path = config.QueueConfigFullPath();
  // Written aside and renamed over, so that a reader never sees half an ARN. The directory is
  // the host's to provide: without it there is simply no file.
  std::filesystem::path aside = path;
  aside += ".new";
  std::error_code err;
  {
    std::ofstream out(aside, std::ios::trunc);
    if (out) out << config.QueueArn << '\n';
    if (!out) {
      std::filesystem::remove(aside, err);
      if (logger_) logger_->Debugf("queue file %s not written", {path.string()});
      return;
    }
  }
  std::filesystem::rename(aside, path, err);
  if (err) {
    std::filesystem::remove(aside, err);
    if (logger_) logger_->Debugf("queue file %s not written", {path.string()});
  }
}

Result<std::string> Queue::generateQueuePolicy() const {
  queue::Config config = Config();
  policy::IAMPolicyStatement statement;
  statement.Action = "SQS:SendMessage";
  statement.Resource = config.QueueArn;
  statement.Effect = "Allow";
  // Narrows the wildcard principal below: the statement allows a send only when its source ARN
  // equals the topic's.
  statement.Condition = {{"ArnEquals", {{"aws:SourceArn", config.TopicArn}}}};
  statement.Principal = {{"AWS", {"*"}}};
  policy::IAMPolicyDocument document;
  document.Version = "2012-10-17";
  document.Statement.push_back(std::move(statement));
  return policy::Encode(document);
}

Result<std::string> Queue::getQueueAttributes(const std::string& name) {
  aws::sqs::GetQueueAttributesInput input;
  input.QueueUrl = Config().QueueURL;
  // The SDKs refuse a request without its required queue URL before sending anything.
  if (input.QueueUrl.empty()) {
    return Error::New("InvalidParameter: missing required field, GetQueueAttributesInput.QueueUrl");
  }
  input.AttributeNames = {"All"};
  auto out = sqs_->GetQueueAttributes(input, closer::Background());
  if (!out.ok()) return out.error();
  auto it = out->Attributes.find(name);
  return it == out->Attributes.end() ? std::string() : it->second;
}

Result<std::int64_t> Queue::ApproximateNumberOfMessages() {
  auto count = getQueueAttributes("ApproximateNumberOfMessages");
  if (!count.ok()) return count.error();
  return ParseInt64(*count);
}

Error Queue::subscribe() {
  queue::Config config = Config();
  aws::sns::SubscribeInput input;
  input.TopicArn = config.TopicArn;
  input.Protocol = "sqs";
  input.Endpoint = config.QueueArn;
  auto subscribed = sns_->Subscribe(input, closer::Background());
  if (!subscribed.ok()) return subscribed.error();
  MutexLock lock(config_lock_);
  subscription_arn_ = subscribed->SubscriptionArn;
  return Error();
}

void Queue::unsubscribe() {
  std::string arn;
  {
    MutexLock lock(config_lock_);
    arn = std::exchange(subscription_arn_, std::string());
  }
  // SQS subscriptions need no confirmation, but a topic may still answer with a placeholder.
  if (arn.empty() || arn == "pending confirmation") return;
  aws::sns::UnsubscribeInput input;
  input.SubscriptionArn = arn;
  if (auto removed = sns_->Unsubscribe(input, closer::Background()); !removed.ok() && logger_) {
    logger_->Errorf("Error removing the update queue's subscription %s: %s",
                    {arn, removed.error()});
  }
}

Result<std::optional<Secret>> Queue::PollForSecret(const closer::ContextPtr& ctx) {
  aws::sqs::ReceiveMessageInput input;
  input.QueueUrl = Config().QueueURL;
  input.MaxNumberOfMessages = kMaxNumberOfMessages;
  input.VisibilityTimeout = kVisibilityTimeoutSeconds;
  input.WaitTimeSeconds = static_cast<std::int32_t>(PollWait().count());
  auto received = poll_sqs_->ReceiveMessage(input, ctx);
  if (!received.ok()) return received.error();
  if (received->Messages.empty()) return std::optional<Secret>();

  const aws::sqs::Message& message = received->Messages.front();
  auto envelope = DecodeMessage(message.Body);
  if (!envelope.ok()) return UnusableMessage(envelope.error(), "error parsing SQS message: ");
  auto secret = DecodeSecret(envelope->RawSecret);
  if (!secret.ok()) return UnusableMessage(secret.error(), "error marshaling SQS message: ");
  if (secret->Name.S.empty() && !secret->Reset) {
    return Error::Typed(
        kUnusableMessage,
        Sprintf("unable to marshal name value from QueueMessage: %+v", envelope->Describe()));
  }

  if (logger_ && secret->Reset) {
    logger_->Warnf("Received SQS reset: the broadcaster lost updates; the cache starts over", {});
  } else if (logger_) {
    logger_->Infof("Received SQS update for secret: %s", {secret->Name.S});
  }
  deleteMessage(message);
  return std::optional<Secret>(std::move(*secret));
}

void Queue::deleteMessage(const aws::sqs::Message& message) {
  deletions_.Run([sqs = sqs_, logger = logger_, url = Config().QueueURL, message] {
    aws::sqs::DeleteMessageInput input;
    input.QueueUrl = url;
    input.ReceiptHandle = message.ReceiptHandle;
    auto deleted = sqs->DeleteMessage(input, closer::Background());
    if (!deleted.ok() && logger) {
      logger->Errorf("Error deleting SQS Message(%s): %s", {Describe(message), deleted.error()});
    }
  });
}

Error Queue::Delete() {
  queue::Config config = Config();
  // Before the queue goes: a subscription left behind stays on the topic for good.
  unsubscribe();
  if (config.QueueURL.empty()) return Error();
  aws::sqs::DeleteQueueInput input;
  input.QueueUrl = config.QueueURL;
  if (auto deleted = sqs_->DeleteQueue(input, closer::Background()); !deleted.ok())
    return deleted.error();
  // The file may never have existed; nothing depends on its removal.
  std::error_code ignored;
  std::filesystem::remove(config.QueueConfigFullPath(), ignored);
  return Error();
}

}  // namespace brimhaven::queue
