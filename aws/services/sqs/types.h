#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "aws/protocol/types.h"

namespace brimhaven::aws::sqs {

// Member names follow the SQS API (2012-11-05). Attribute names and values are texts as SQS
// spells them ("QueueArn", "Policy", "ApproximateNumberOfMessages", ...).

using QueueAttributeMap = std::map<std::string, std::string>;

struct CreateQueueInput {
  std::string QueueName{};
  QueueAttributeMap Attributes{};  // empty: not sent
  std::map<std::string, std::string> tags{};
};

struct CreateQueueOutput {
  std::string QueueUrl{};
};

struct GetQueueAttributesInput {
  std::string QueueUrl{};
  std::vector<std::string> AttributeNames{};  // ["All"] for every attribute
};

struct GetQueueAttributesOutput {
  QueueAttributeMap Attributes{};
};

struct SetQueueAttributesInput {
  std::string QueueUrl{};
  QueueAttributeMap Attributes{};
};

struct SetQueueAttributesOutput {};

struct MessageAttributeValue {
  std::optional<std::string> StringValue{};
  std::optional<Blob> BinaryValue{};
  std::vector<std::string> StringListValues{};
  std::vector<Blob> BinaryListValues{};
  std::string DataType{};  // "String", "Number", "Binary", with an optional ".custom" suffix
};

struct Message {
  std::string MessageId{};
  std::string ReceiptHandle{};
  std::string MD5OfBody{};
  std::string Body{};
  std::map<std::string, std::string> Attributes{};  // system attributes: "SentTimestamp", ...
  std::string MD5OfMessageAttributes{};
  std::map<std::string, MessageAttributeValue> MessageAttributes{};
};

struct ReceiveMessageInput {
  std::string QueueUrl{};
  std::vector<std::string> AttributeNames{};
  std::vector<std::string> MessageSystemAttributeNames{};
  std::vector<std::string> MessageAttributeNames{};
  std::optional<std::int32_t> MaxNumberOfMessages{};  // 1..10
  std::optional<std::int32_t> VisibilityTimeout{};    // seconds
  // Long polling: the answer comes when a message arrives or after this many seconds (0..20).
  // The request's own time limit is extended to cover it; cancelling the context ends the
  // wait at once.
  std::optional<std::int32_t> WaitTimeSeconds{};
  std::string ReceiveRequestAttemptId{};
};

struct ReceiveMessageOutput {
  std::vector<Message> Messages{};
};

struct DeleteMessageInput {
  std::string QueueUrl{};
  std::string ReceiptHandle{};
};

struct DeleteMessageOutput {};

struct DeleteQueueInput {
  std::string QueueUrl{};
};

struct DeleteQueueOutput {};

}  // namespace brimhaven::aws::sqs
