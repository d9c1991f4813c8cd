/*
 * Declares the SNS codec, which turns inputs into query parameters and responses into outputs or
 * an error, and sends nothing itself.
 */
#pragma once

#include "aws/http/transport.h"
#include "aws/protocol/query.h"
#include "aws/services/sns/types.h"
#include "core/result.h"

namespace brimhaven::aws::sns {

// Each encoder sends this with its action; the parameter names it writes belong to this version.
inline constexpr std::string_view kApiVersion = "2010-03-31";
inline constexpr std::string_view kService = "sns";

protocol::QueryParams EncodeSubscribe(const SubscribeInput& input);
Result<SubscribeOutput> DecodeSubscribe(const http::Response& response);
protocol::QueryParams EncodeUnsubscribe(const UnsubscribeInput& input);
Result<UnsubscribeOutput> DecodeUnsubscribe(const http::Response& response);
protocol::QueryParams EncodePublish(const PublishInput& input);
Result<PublishOutput> DecodePublish(const http::Response& response);

}  // namespace brimhaven::aws::sns
