// The body of an SQS message on the update queue: the SNS envelope and the record inside its
// "Message", received through Queue::PollForSecret (an SQS of our own answers each receive with
// the input) and read on as the listener reads the update time.
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "aws/services/sns/client.h"
#include "aws/services/sqs/client.h"
#include "core/parse_int.h"
#include "fuzz/fuzz_target.h"
#include "queue/message.h"
#include "queue/queue.h"

namespace brimhaven::fuzz {
namespace {

// Answers every receive with one message holding the current input; other calls succeed empty.
class OneMessageSQS final : public aws::sqs::API {
 public:
  std::string body;

  Result<aws::sqs::CreateQueueOutput> CreateQueue(const aws::sqs::CreateQueueInput&,
                                                  const closer::ContextPtr&) override {
    return aws::sqs::CreateQueueOutput{};
  }
  Result<aws::sqs::GetQueueAttributesOutput> GetQueueAttributes(
      const aws::sqs::GetQueueAttributesInput&, const closer::ContextPtr&) override {
    return aws::sqs::GetQueueAttributesOutput{};
  }
  Result<aws::sqs::SetQueueAttributesOutput> SetQueueAttributes(
      const aws::sqs::SetQueueAttributesInput&, const closer::ContextPtr&) override {
    return aws::sqs::SetQueueAttributesOutput{};
  }
  Result<aws::sqs::ReceiveMessageOutput> ReceiveMessage(const aws::sqs::ReceiveMessageInput&,
                                                        const closer::ContextPtr&) override {
    aws::sqs::ReceiveMessageOutput out;
    aws::sqs::Message message;
    message.MessageId = "fuzz";
    message.ReceiptHandle = "fuzz-receipt";
    message.Body = body;
    out.Messages.push_back(std::move(message));
    return out;
  }
  Result<aws::sqs::DeleteMessageOutput> DeleteMessage(const aws::sqs::DeleteMessageInput&,
                                                      const closer::ContextPtr&) override {
    return aws::sqs::DeleteMessageOutput{};
  }
  Result<aws::sqs::DeleteQueueOutput> DeleteQueue(const aws::sqs::DeleteQueueInput&,
                                                  const closer::ContextPtr&) override {
    return aws::sqs::DeleteQueueOutput{};
  }
};

class NoSNS final : public aws::sns::API {
 public:
  Result<aws::sns::SubscribeOutput> Subscribe(const aws::sns::SubscribeInput&,
                                              const closer::ContextPtr&) override {
    return aws::sns::SubscribeOutput{};
  }
  Result<aws::sns::UnsubscribeOutput> Unsubscribe(const aws::sns::UnsubscribeInput&,
                                                  const closer::ContextPtr&) override {
    return aws::sns::UnsubscribeOutput{};
  }
};

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The broadcast as a publisher writes it: the record as JSON text inside the envelope's
// "Message", with SNS's own key spelling.
std::string Broadcast(const queue::Secret& secret) {
  nlohmann::json record = {{"Name", {{"S", secret.Name.S}}},
                           {"UpdatedAt", {{"S", secret.UpdatedAt.S}}}};
  nlohmann::json envelope = {
      {"Type", "Notification"}, {"MessageId", "id"}, {"Message", record.dump()}};
  return envelope.dump();
}

}  // namespace

int QueueMessage(const std::uint8_t* data, std::size_t size) {
  // One queue for the whole run: a Queue joins its finished deletions as new ones start.
  static auto sqs = std::make_shared<OneMessageSQS>();
  static auto queue = queue::Queue::New({.SQS = sqs, .SNS = std::make_shared<NoSNS>()});

  sqs->body.assign(reinterpret_cast<const char*>(data), size);
  auto polled = queue->PollForSecret(closer::Background());
  if (!polled.ok()) {
    std::string_view message = polled.error().message();
    Require(StartsWith(message, "error parsing SQS message: ") ||
                StartsWith(message, "error marshaling SQS message: ") ||
                StartsWith(message, "unable to marshal name value from QueueMessage: "),
            "a refused message fails with one of the poll's own texts");
    // The envelope is printed as it came (a % in it is text, not a placeholder).
    auto envelope = queue::DecodeMessage(sqs->body);
    if (envelope.ok() && StartsWith(message, "unable to marshal")) {
      Require(message.find(envelope->RawSecret) != std::string_view::npos,
              "the nameless record is quoted whole");
    }
    return 0;
  }
  Require(polled->has_value(), "a received message yields an update or an error");
  const queue::Secret& update = **polled;
  Require(!update.Name.S.empty(), "an update names its secret");
  if (!update.UpdatedAt.S.empty()) (void)ParseInt64(update.UpdatedAt.S);

  // Whatever was accepted travels unchanged when published again in the canonical form.
  sqs->body = Broadcast(update);
  auto again = queue->PollForSecret(closer::Background());
  Require(again.ok() && again->has_value() && **again == update,
          "an accepted update reads back from its own broadcast");
  return 0;
}

}  // namespace brimhaven::fuzz

BRIMHAVEN_FUZZ_ENTRY(brimhaven::fuzz::QueueMessage)
