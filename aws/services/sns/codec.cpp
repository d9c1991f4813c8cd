/*
 * Translates between the SNS structs and the query protocol. An encoder starts a parameter list
 * with the action and the API version, then adds the members; a decoder parses the response under
 * the same operation name and copies out what the caller needs. Required members such as TopicArn
 * are added without a check, even when empty.
 */
#include "aws/services/sns/codec.h"

namespace brimhaven::aws::sns {

protocol::QueryParams EncodeSubscribe(const SubscribeInput& input) {
  protocol::QueryParams params("Subscribe", kApiVersion);
  params.Add("TopicArn", input.TopicArn);
  params.Add("Protocol", input.Protocol);
  if (!input.Endpoint.empty()) params.Add("Endpoint", input.Endpoint);
  std::size_t i = 0;
  for (const auto& [key, value] : input.Attributes) {
    // The map is flattened into numbered entries, and both halves of a pair must share one entry
    // name. The increment comes first, so numbering starts at 1; map order makes "FilterPolicy"
    // entry 1 and "RawMessageDelivery" entry 2.
    std::string entry = protocol::MapEntryName("Attributes", ++i);
    params.Add(entry + ".key", key);
    params.Add(entry + ".value", value);
  }
  // Tests for presence, not truth: an explicit false is still sent.
  if (input.ReturnSubscriptionArn) {
    params.AddBool("ReturnSubscriptionArn", *input.ReturnSubscriptionArn);
  }
  return params;
}

Result<SubscribeOutput> DecodeSubscribe(const http::Response& response) {
  auto parsed = protocol::ParseQueryResponse({kService, "Subscribe"}, response);
  if (!parsed.ok()) return parsed.error();
  SubscribeOutput out;
  out.SubscriptionArn = protocol::xml::ChildText(parsed->result, "SubscriptionArn");
  out.RequestId = parsed->request_id;
  return out;
}

protocol::QueryParams EncodeUnsubscribe(const UnsubscribeInput& input) {
  protocol::QueryParams params("Unsubscribe", kApiVersion);
  params.Add("SubscriptionArn", input.SubscriptionArn);
  return params;
}

Result<UnsubscribeOutput> DecodeUnsubscribe(const http::Response& response) {
  auto parsed = protocol::ParseQueryResponse({kService, "Unsubscribe"}, response);
  if (!parsed.ok()) return parsed.error();
  UnsubscribeOutput out;
  // There is no result text to read, but the parse above is still what detects an error.
  out.RequestId = parsed->request_id;
  return out;
}

protocol::QueryParams EncodePublish(const PublishInput& input) {
  protocol::QueryParams params("Publish", kApiVersion);
  params.Add("TopicArn", input.TopicArn);
  params.Add("Message", input.Message);
  if (!input.Subject.empty()) params.Add("Subject", input.Subject);
  return params;
}

Result<PublishOutput> DecodePublish(const http::Response& response) {
  auto parsed = protocol::ParseQueryResponse({kService, "Publish"}, response);
  if (!parsed.ok()) return parsed.error();
  PublishOutput out;
  out.MessageId = protocol::xml::ChildText(parsed->result, "MessageId");
  out.RequestId = parsed->request_id;
  return out;
}

}  // namespace brimhaven::aws::sns
