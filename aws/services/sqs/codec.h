/*
 * Declares an encoder and a decoder for each SQS operation. The encoders return plain JSON and so
 * have no error result, while the decoders return either the output or an error.
 */
#pragma once

#include "aws/http/transport.h"
#include "aws/protocol/json.h"
#include "aws/services/sqs/types.h"
#include "core/result.h"

namespace brimhaven::aws::sqs {

inline constexpr std::string_view kService = "sqs";
// The awsJson1_0 settings that the client passes with every call. In that protocol the
// X-Amz-Target header names the operation, as in AmazonSQS.CreateQueue.
inline constexpr protocol::JsonService kJson{"1.0", "AmazonSQS", true};

protocol::Json EncodeCreateQueue(const CreateQueueInput& input);
protocol::Json EncodeGetQueueAttributes(const GetQueueAttributesInput& input);
protocol::Json EncodeSetQueueAttributes(const SetQueueAttributesInput& input);
protocol::Json EncodeReceiveMessage(const ReceiveMessageInput& input);
protocol::Json EncodeDeleteMessage(const DeleteMessageInput& input);
protocol::Json EncodeDeleteQueue(const DeleteQueueInput& input);

// The decoders share this one-argument form because the client passes them as function pointers.
Result<CreateQueueOutput> DecodeCreateQueue(const http::Response& response);
Result<GetQueueAttributesOutput> DecodeGetQueueAttributes(const http::Response& response);
Result<SetQueueAttributesOutput> DecodeSetQueueAttributes(const http::Response& response);
Result<ReceiveMessageOutput> DecodeReceiveMessage(const http::Response& response);
Result<DeleteMessageOutput> DecodeDeleteMessage(const http::Response& response);
Result<DeleteQueueOutput> DecodeDeleteQueue(const http::Response& response);

}  // namespace brimhaven::aws::sqs
