#include "aws/services/dynamodbstreams/codec.h"

#include "aws/services/dynamodb/attribute_codec.h"

namespace brimhaven::aws::dynamodbstreams {
namespace {

using protocol::Json;
namespace jsonread = protocol::jsonread;
using jsonread::Member;
using jsonread::Read;

void Put(Json& out, const char* key, const std::string& value) {
  if (!value.empty()) out[key] = value;
}
void Put(Json& out, const char* key, const std::optional<std::int32_t>& value) {
  if (value) out[key] = *value;
}

template <typename Output>
Result<Output> Decode(std::string_view operation, const http::Response& response,
                      const std::function<void(const Json&, Output&)>& fill) {
  return protocol::DecodeJsonOutput<Output>({kService, operation}, response, fill);
}

void ReadImage(const Json& obj, std::string_view key, dynamodb::AttributeMap& out) {
  if (const Json* v = Member(obj, key)) out = dynamodb::DecodeAttributeMap(*v);
}

Shard DecodeShard(const Json& json) {
  const Json& obj = jsonread::AsObject(json, "Shards");
  jsonread::Require(obj, {"ShardId"});
  Shard shard;
  Read(obj, "ShardId", shard.ShardId);
  Read(obj, "ParentShardId", shard.ParentShardId);
  if (const Json* range = Member(obj, "SequenceNumberRange")) {
    Read(*range, "StartingSequenceNumber", shard.SequenceNumberRange.StartingSequenceNumber);
    Read(*range, "EndingSequenceNumber", shard.SequenceNumberRange.EndingSequenceNumber);
  }
  return shard;
}

Record DecodeRecord(const Json& json) {
  const Json& obj = jsonread::AsObject(json, "Records");
  jsonread::Require(obj, {"eventName", "dynamodb"});
  Record record;
  Read(obj, "eventID", record.eventID);
  Read(obj, "eventName", record.eventName);
  Read(obj, "eventVersion", record.eventVersion);
  Read(obj, "eventSource", record.eventSource);
  Read(obj, "awsRegion", record.awsRegion);
  const Json& change = *Member(obj, "dynamodb");
  jsonread::Require(change, {"SequenceNumber"});
  StreamRecord& out = record.dynamodb;
  Read(change, "ApproximateCreationDateTime", out.ApproximateCreationDateTime);
  ReadImage(change, "Keys", out.Keys);
  ReadImage(change, "NewImage", out.NewImage);
  ReadImage(change, "OldImage", out.OldImage);
  Read(change, "SequenceNumber", out.SequenceNumber);
  Read(change, "SizeBytes", out.SizeBytes);
  Read(change, "StreamViewType", out.StreamViewType);
  return record;
}

}  // namespace

Json EncodeDescribeStream(const DescribeStreamInput& input) {
  Json out = Json::object();
  Put(out, "StreamArn", input.StreamArn);
  Put(out, "Limit", input.Limit);
  Put(out, "ExclusiveStartShardId", input.ExclusiveStartShardId);
  return out;
}

Json EncodeListStreams(const ListStreamsInput& input) {
  Json out = Json::object();
  Put(out, "TableName", input.TableName);
  Put(out, "Limit", input.Limit);
  Put(out, "ExclusiveStartStreamArn", input.ExclusiveStartStreamArn);
  return out;
}

Json EncodeGetShardIterator(const GetShardIteratorInput& input) {
  Json out = Json::object();
  Put(out, "StreamArn", input.StreamArn);
  Put(out, "ShardId", input.ShardId);
  Put(out, "ShardIteratorType", input.ShardIteratorType);
  Put(out, "SequenceNumber", input.SequenceNumber);
  return out;
}

Json EncodeGetRecords(const GetRecordsInput& input) {
  Json out = Json::object();
  Put(out, "ShardIterator", input.ShardIterator);
  Put(out, "Limit", input.Limit);
  return out;
}

Result<DescribeStreamOutput> DecodeDescribeStream(const http::Response& response) {
  return Decode<DescribeStreamOutput>(
      "DescribeStream", response, [](const Json& body, DescribeStreamOutput& out) {
        jsonread::Require(body, {"StreamDescription"});
        const Json& d = *Member(body, "StreamDescription");
        StreamDescription& s = out.StreamDescription;
        Read(d, "StreamArn", s.StreamArn);
        Read(d, "StreamLabel", s.StreamLabel);
        Read(d, "StreamStatus", s.StreamStatus);
        Read(d, "StreamViewType", s.StreamViewType);
        Read(d, "TableName", s.TableName);
        Read(d, "LastEvaluatedShardId", s.LastEvaluatedShardId);
        if (const Json* shards = Member(d, "Shards")) {
          for (const Json& shard : jsonread::AsArray(*shards, "Shards")) {
            s.Shards.push_back(DecodeShard(shard));
          }
        }
      });
}

Result<ListStreamsOutput> DecodeListStreams(const http::Response& response) {
  return Decode<ListStreamsOutput>(
      "ListStreams", response, [](const Json& body, ListStreamsOutput& out) {
        Read(body, "LastEvaluatedStreamArn", out.LastEvaluatedStreamArn);
        if (const Json* streams = Member(body, "Streams")) {
          for (const Json& item : jsonread::AsArray(*streams, "Streams")) {
            const Json& obj = jsonread::AsObject(item, "Streams");
            Stream stream;
            Read(obj, "StreamArn", stream.StreamArn);
            Read(obj, "TableName", stream.TableName);
            Read(obj, "StreamLabel", stream.StreamLabel);
            out.Streams.push_back(std::move(stream));
          }
        }
      });
}

Result<GetShardIteratorOutput> DecodeGetShardIterator(const http::Response& response) {
  return Decode<GetShardIteratorOutput>("GetShardIterator", response,
                                        [](const Json& body, GetShardIteratorOutput& out) {
                                          jsonread::Require(body, {"ShardIterator"});
                                          Read(body, "ShardIterator", out.ShardIterator);
                                        });
}

Result<GetRecordsOutput> DecodeGetRecords(const http::Response& response) {
  return Decode<GetRecordsOutput>(
      "GetRecords", response, [](const Json& body, GetRecordsOutput& out) {
        Read(body, "NextShardIterator", out.NextShardIterator);
        if (const Json* records = Member(body, "Records")) {
          for (const Json& record : jsonread::AsArray(*records, "Records")) {
            out.Records.push_back(DecodeRecord(record));
          }
        }
      });
}

}  // namespace brimhaven::aws::dynamodbstreams
