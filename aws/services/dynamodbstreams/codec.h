#pragma once

#include "aws/http/transport.h"
#include "aws/protocol/json.h"
#include "aws/services/dynamodbstreams/types.h"
#include "core/result.h"

namespace brimhaven::aws::dynamodbstreams {

// The endpoint identifier (streams.dynamodb.<region>.amazonaws.com); requests are signed for
// "dynamodb".
inline constexpr std::string_view kService = "streams.dynamodb";
inline constexpr protocol::JsonService kJson{"1.0", "DynamoDBStreams_20120810", false};

protocol::Json EncodeDescribeStream(const DescribeStreamInput& input);
protocol::Json EncodeListStreams(const ListStreamsInput& input);
protocol::Json EncodeGetShardIterator(const GetShardIteratorInput& input);
protocol::Json EncodeGetRecords(const GetRecordsInput& input);

// Outputs from a 2xx answer; a missing or malformed member the caller goes on to use is a
// malformed-response error naming the operation.
Result<DescribeStreamOutput> DecodeDescribeStream(const http::Response& response);
Result<ListStreamsOutput> DecodeListStreams(const http::Response& response);
Result<GetShardIteratorOutput> DecodeGetShardIterator(const http::Response& response);
Result<GetRecordsOutput> DecodeGetRecords(const http::Response& response);

}  // namespace brimhaven::aws::dynamodbstreams
