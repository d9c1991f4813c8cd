#pragma once

#include <map>
#include <optional>
#include <string>

namespace brimhaven::aws::sns {

// Member names follow the SNS API (2010-03-31).

struct SubscribeInput {
  std::string TopicArn{};
  std::string Protocol{};                           // "sqs", "https", "email", ...
  std::string Endpoint{};                           // for "sqs": the queue's ARN
  std::map<std::string, std::string> Attributes{};  // "RawMessageDelivery", "FilterPolicy", ...
  std::optional<bool> ReturnSubscriptionArn{};
};

struct SubscribeOutput {
  // The subscription's ARN, or "pending confirmation" for protocols that need confirming.
  std::string SubscriptionArn{};
  std::string RequestId{};
};

struct UnsubscribeInput {
  std::string SubscriptionArn{};
};

struct UnsubscribeOutput {
  std::string RequestId{};
};

struct PublishInput {
  std::string TopicArn{};
  std::string Message{};
  std::string Subject{};  // not sent when empty
};

struct PublishOutput {
  std::string MessageId{};
  std::string RequestId{};
};

}  // namespace brimhaven::aws::sns
