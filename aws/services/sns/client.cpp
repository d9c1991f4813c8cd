/*
 * Sends SNS operations in three steps: encode the input to query parameters, send them through the
 * client's one pipeline, decode the answer. A failed send returns before the decoder runs, so a
 * decoder sees only responses that the pipeline handed back as a success.
 */
#include "aws/services/sns/client.h"

#include "aws/client/calls.h"
#include "aws/services/sns/codec.h"

namespace brimhaven::aws::sns {

Client::Client(client::SessionPtr session)
    : pipeline_(std::make_shared<client::Pipeline>(std::move(session), std::string(kService))) {}

Client::~Client() = default;

Result<SubscribeOutput> Client::Subscribe(const SubscribeInput& input,
                                          const closer::ContextPtr& ctx) {
  auto response = pipeline_->Send(client::QueryCall(kService, EncodeSubscribe(input)), ctx);
  // The error goes back unchanged, so the caller can still tell a service error from a network or
  // context error.
  if (!response.ok()) return response.error();
  return DecodeSubscribe(*response);
}

Result<UnsubscribeOutput> Client::Unsubscribe(const UnsubscribeInput& input,
                                              const closer::ContextPtr& ctx) {
  auto response = pipeline_->Send(client::QueryCall(kService, EncodeUnsubscribe(input)), ctx);
  if (!response.ok()) return response.error();
  return DecodeUnsubscribe(*response);
}

Result<PublishOutput> Client::Publish(const PublishInput& input, const closer::ContextPtr& ctx) {
  auto response = pipeline_->Send(client::QueryCall(kService, EncodePublish(input)), ctx);
  if (!response.ok()) return response.error();
  return DecodePublish(*response);
}

}  // namespace brimhaven::aws::sns
