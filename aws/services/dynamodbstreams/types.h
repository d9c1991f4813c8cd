#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "aws/protocol/types.h"
#include "aws/services/dynamodb/attribute_value.h"

namespace brimhaven::aws::dynamodbstreams {

// Member names follow the DynamoDB Streams API (2012-08-10). Optional members are sent when set;
// empty texts are not sent.

struct SequenceNumberRange {
  std::string StartingSequenceNumber{};
  std::string EndingSequenceNumber{};  // empty while the shard is open
};

struct Shard {
  std::string ShardId{};
  std::string ParentShardId{};  // empty for a shard without a parent in the stream
  dynamodbstreams::SequenceNumberRange SequenceNumberRange{};
};

struct StreamDescription {
  std::string StreamArn{};
  std::string StreamLabel{};
  std::string StreamStatus{};    // "ENABLING", "ENABLED", "DISABLING", "DISABLED"
  std::string StreamViewType{};  // "NEW_AND_OLD_IMAGES", ...
  std::string TableName{};
  std::vector<Shard> Shards{};
  // Set when more shards follow: the ExclusiveStartShardId of the next page.
  std::string LastEvaluatedShardId{};
};

struct DescribeStreamInput {
  std::string StreamArn{};
  std::optional<std::int32_t> Limit{};  // 1-100 shards
  std::string ExclusiveStartShardId{};
};

struct DescribeStreamOutput {
  dynamodbstreams::StreamDescription StreamDescription{};
};

struct Stream {
  std::string StreamArn{};
  std::string TableName{};
  std::string StreamLabel{};
};

struct ListStreamsInput {
  std::string TableName{};
  std::optional<std::int32_t> Limit{};
  std::string ExclusiveStartStreamArn{};
};

struct ListStreamsOutput {
  std::vector<Stream> Streams{};
  std::string LastEvaluatedStreamArn{};
};

struct GetShardIteratorInput {
  std::string StreamArn{};
  std::string ShardId{};
  // "TRIM_HORIZON", "LATEST", "AT_SEQUENCE_NUMBER", "AFTER_SEQUENCE_NUMBER"
  std::string ShardIteratorType{};
  std::string SequenceNumber{};  // for the AT_ and AFTER_ types
};

struct GetShardIteratorOutput {
  std::string ShardIterator{};
};

struct StreamRecord {
  std::optional<Timestamp> ApproximateCreationDateTime{};
  dynamodb::AttributeMap Keys{};
  dynamodb::AttributeMap NewImage{};
  dynamodb::AttributeMap OldImage{};
  std::string SequenceNumber{};
  std::optional<std::int64_t> SizeBytes{};
  std::string StreamViewType{};
};

struct Record {
  std::string eventID{};
  std::string eventName{};  // "INSERT", "MODIFY", "REMOVE"
  std::string eventVersion{};
  std::string eventSource{};
  std::string awsRegion{};
  StreamRecord dynamodb{};
};

struct GetRecordsInput {
  std::string ShardIterator{};
  std::optional<std::int32_t> Limit{};  // 1-1000 records
};

struct GetRecordsOutput {
  std::vector<Record> Records{};
  // Empty once a closed shard has been read to its end: nothing more will come from it.
  std::string NextShardIterator{};
};

}  // namespace brimhaven::aws::dynamodbstreams
