#include "aws/services/dynamodbstreams/client.h"

#include "aws/client/calls.h"
#include "aws/services/dynamodbstreams/codec.h"

namespace brimhaven::aws::dynamodbstreams {
namespace {

template <typename Output>
Result<Output> Invoke(client::Pipeline& pipeline, std::string_view operation,
                      const protocol::Json& body, Result<Output> (*decode)(const http::Response&),
                      const closer::ContextPtr& ctx) {
  return client::InvokeJson(pipeline, kJson, kService, operation, body, decode, ctx, {});
}

}  // namespace

Client::Client(client::SessionPtr session)
    : pipeline_(std::make_shared<client::Pipeline>(std::move(session), std::string(kService))) {}

Client::~Client() = default;

Result<DescribeStreamOutput> Client::DescribeStream(const DescribeStreamInput& input,
                                                    const closer::ContextPtr& ctx) {
  return Invoke(*pipeline_, "DescribeStream", EncodeDescribeStream(input), DecodeDescribeStream,
                ctx);
}

Result<ListStreamsOutput> Client::ListStreams(const ListStreamsInput& input,
                                              const closer::ContextPtr& ctx) {
  return Invoke(*pipeline_, "ListStreams", EncodeListStreams(input), DecodeListStreams, ctx);
}

Result<GetShardIteratorOutput> Client::GetShardIterator(const GetShardIteratorInput& input,
                                                        const closer::ContextPtr& ctx) {
  return Invoke(*pipeline_, "GetShardIterator", EncodeGetShardIterator(input),
                DecodeGetShardIterator, ctx);
}

Result<GetRecordsOutput> Client::GetRecords(const GetRecordsInput& input,
                                            const closer::ContextPtr& ctx) {
  return Invoke(*pipeline_, "GetRecords", EncodeGetRecords(input), DecodeGetRecords, ctx);
}

}  // namespace brimhaven::aws::dynamodbstreams
