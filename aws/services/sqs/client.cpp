/*
 * Runs the SQS operations over one pipeline per client. Each method encodes its input to JSON and
 * passes it on with the operation name and the matching decoder; Invoke adds the service constants
 * and the client's options. The decoders hold the operation name as a literal of their own, so a
 * name changed here must be changed there too.
 */
#include "aws/services/sqs/client.h"

#include "aws/client/calls.h"
#include "aws/services/sqs/codec.h"

namespace brimhaven::aws::sqs {
namespace {

// Output is deduced from the decoder, so callers name no template argument. The decoder is a plain
// function pointer, which rules out a lambda with captures. The attempt limit from the options
// goes with every operation, while the timeout stays 0 unless the caller gives one.
template <typename Output>
Result<Output> Invoke(client::Pipeline& pipeline, const ClientOptions& options,
                      std::string_view operation, const protocol::Json& body,
                      Result<Output> (*decode)(const http::Response&),
                      const closer::ContextPtr& ctx,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(0)) {
  return client::InvokeJson(pipeline, kJson, kService, operation, body, decode, ctx,
                            {.timeout = timeout, .max_attempts = options.max_attempts});
}

}  // namespace

// The options are copied here and only read afterwards, so they hold for the client's whole life.
Client::Client(client::SessionPtr session, ClientOptions options)
    : pipeline_(std::make_shared<client::Pipeline>(std::move(session), std::string(kService))),
      options_(options) {}

Client::~Client() = default;

Result<CreateQueueOutput> Client::CreateQueue(const CreateQueueInput& input,
                                              const closer::ContextPtr& ctx) {
  return Invoke(*pipeline_, options_, "CreateQueue", EncodeCreateQueue(input), DecodeCreateQueue,
                ctx);
}

Result<GetQueueAttributesOutput> Client::GetQueueAttributes(const GetQueueAttributesInput& input,
                                                            const closer::ContextPtr& ctx) {
  return Invoke(*pipeline_, options_, "GetQueueAttributes", EncodeGetQueueAttributes(input),
                DecodeGetQueueAttributes, ctx);
}

Result<SetQueueAttributesOutput> Client::SetQueueAttributes(const SetQueueAttributesInput& input,
                                                            const closer::ContextPtr& ctx) {
  return Invoke(*pipeline_, options_, "SetQueueAttributes", EncodeSetQueueAttributes(input),
                DecodeSetQueueAttributes, ctx);
}

Result<ReceiveMessageOutput> Client::ReceiveMessage(const ReceiveMessageInput& input,
                                                    const closer::ContextPtr& ctx) {
  // A long poll keeps the request open for WaitTimeSeconds: allow that plus a margin.
  std::chrono::milliseconds timeout(0);
  if (input.WaitTimeSeconds && *input.WaitTimeSeconds > 0) {
    // A wait of 20 seconds gives a limit of 50. When the wait is unset or 0, the timeout stays 0,
    // as for the other operations. The 0..20 range is not checked here.
    timeout = std::chrono::seconds(*input.WaitTimeSeconds) + std::chrono::seconds(30);
  }
  return Invoke(*pipeline_, options_, "ReceiveMessage", EncodeReceiveMessage(input),
                DecodeReceiveMessage, ctx, timeout);
}

Result<DeleteMessageOutput> Client::DeleteMessage(const DeleteMessageInput& input,
                                                  const closer::ContextPtr& ctx) {
  return Invoke(*pipeline_, options_, "DeleteMessage", EncodeDeleteMessage(input),
                DecodeDeleteMessage, ctx);
}

Result<DeleteQueueOutput> Client::DeleteQueue(const DeleteQueueInput& input,
                                              const closer::ContextPtr& ctx) {
  return Invoke(*pipeline_, options_, "DeleteQueue", EncodeDeleteQueue(input), DecodeDeleteQueue,
                ctx);
}

}  // namespace brimhaven::aws::sqs
