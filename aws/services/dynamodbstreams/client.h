#pragma once

#include <memory>

#include "aws/client/session.h"
#include "aws/services/dynamodbstreams/types.h"
#include "closer/context.h"
#include "core/result.h"

namespace brimhaven::aws::client {
class Pipeline;
}

namespace brimhaven::aws::dynamodbstreams {

// The DynamoDB Streams operations this system uses (awsJson1_0). Errors: Error::AWSService with
// the service's code ("ResourceNotFoundException", "TrimmedDataAccessException",
// "ExpiredIteratorException", "LimitExceededException", ...), Error::Network, the context's
// error, or a plain error for an unreadable answer.
class API {
 public:
  virtual ~API() = default;
  virtual Result<DescribeStreamOutput> DescribeStream(const DescribeStreamInput& input,
                                                      const closer::ContextPtr& ctx) = 0;
  virtual Result<ListStreamsOutput> ListStreams(const ListStreamsInput& input,
                                                const closer::ContextPtr& ctx) = 0;
  virtual Result<GetShardIteratorOutput> GetShardIterator(const GetShardIteratorInput& input,
                                                          const closer::ContextPtr& ctx) = 0;
  virtual Result<GetRecordsOutput> GetRecords(const GetRecordsInput& input,
                                              const closer::ContextPtr& ctx) = 0;
};

// The DynamoDB Streams client of a session (endpoint streams.dynamodb, signed for dynamodb,
// AWS_ENDPOINT_URL_DYNAMODB_STREAMS). Thread-safe; cheap to create.
class Client : public API {
 public:
  explicit Client(client::SessionPtr session);
  ~Client() override;

  Result<DescribeStreamOutput> DescribeStream(const DescribeStreamInput& input,
                                              const closer::ContextPtr& ctx) override;
  Result<ListStreamsOutput> ListStreams(const ListStreamsInput& input,
                                        const closer::ContextPtr& ctx) override;
  Result<GetShardIteratorOutput> GetShardIterator(const GetShardIteratorInput& input,
                                                  const closer::ContextPtr& ctx) override;
  Result<GetRecordsOutput> GetRecords(const GetRecordsInput& input,
                                      const closer::ContextPtr& ctx) override;

 private:
  std::shared_ptr<client::Pipeline> pipeline_;
};

}  // namespace brimhaven::aws::dynamodbstreams
