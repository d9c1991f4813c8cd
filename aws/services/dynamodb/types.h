#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "aws/protocol/types.h"
#include "aws/services/dynamodb/attribute_value.h"

namespace brimhaven::aws::dynamodb {

// Member names follow the DynamoDB API (2012-08-10). In requests an empty text, list or map is
// not sent (DynamoDB rejects empty expressions and maps anyway); optional members are sent when
// set. Enumerations are texts as the API spells them ("INDEXES", "HASH", "ACTIVE", ...).

using ExpressionAttributeNameMap = std::map<std::string, std::string>;

// Consumption of one table or one index, used as the per-resource breakdown inside
// ConsumedCapacity.
struct Capacity {
  std::optional<double> CapacityUnits{};
  std::optional<double> ReadCapacityUnits{};
  std::optional<double> WriteCapacityUnits{};
};

// Present in an answer only when the request asked for it (ReturnConsumedCapacity).
struct ConsumedCapacity {
  std::string TableName{};
  // Total over the table and its indexes. If a write costs 2 units on the table and 1 on an index,
  // this is 3, and the breakdown below carries the 2 and the 1 when that detail was requested.
  std::optional<double> CapacityUnits{};
  std::optional<double> ReadCapacityUnits{};
  std::optional<double> WriteCapacityUnits{};
  std::optional<Capacity> Table{};
  // Keyed by index name.
  std::map<std::string, Capacity> LocalSecondaryIndexes{};
  std::map<std::string, Capacity> GlobalSecondaryIndexes{};
};

// ---- Query / Scan ----

struct QueryInput {
  std::string TableName{};
  std::string IndexName{};
  // Must fix the partition key with an equality test; a sort key condition may narrow it further.
  std::string KeyConditionExpression{};
  // Applied after the items are read, so it shrinks the answer but not the capacity consumed.
  std::string FilterExpression{};
  std::string ProjectionExpression{};
  // Maps placeholders to real attribute names, which lets an expression mention reserved words.
  // The key includes its prefix: "#s" -> "status".
  ExpressionAttributeNameMap ExpressionAttributeNames{};
  // Maps value placeholders to typed values; the key includes the colon, as in ":min".
  AttributeMap ExpressionAttributeValues{};
  // Unset means the service default, an eventually consistent read. Global secondary indexes do
  // not support true.
  std::optional<bool> ConsistentRead{};
  std::optional<bool> ScanIndexForward{};  // false: descending by sort key
  // Caps the items evaluated, not the items returned. With a limit of 10 and a filter that matches
  // 2 of them, the page holds 2 items and may still have a successor.
  std::optional<std::int32_t> Limit{};
  AttributeMap ExclusiveStartKey{};  // empty: from the start
  std::string Select{};              // "ALL_ATTRIBUTES", "COUNT", ...
  std::string ReturnConsumedCapacity{};
};

struct QueryOutput {
  std::vector<AttributeMap> Items{};
  // Items left after the filter; ScannedCount is the number before it. Reading 100 items of which
  // 7 match gives 7 and 100. With Select "COUNT", Items stays empty and this is the result.
  std::int32_t Count = 0;
  std::int32_t ScannedCount = 0;
  // The loop condition for paging: copy it to ExclusiveStartKey. An empty Items does not end the
  // loop, because a filter can reject a whole page.
  AttributeMap LastEvaluatedKey{};  // empty: no further page
  std::optional<dynamodb::ConsumedCapacity> ConsumedCapacity{};
};

struct ScanInput {
  std::string TableName{};
  std::string IndexName{};
  std::string FilterExpression{};
  std::string ProjectionExpression{};
  ExpressionAttributeNameMap ExpressionAttributeNames{};
  AttributeMap ExpressionAttributeValues{};
  std::optional<bool> ConsistentRead{};
  std::optional<std::int32_t> Limit{};
  AttributeMap ExclusiveStartKey{};
  std::string Select{};
  std::string ReturnConsumedCapacity{};
};

struct ScanOutput {
  std::vector<AttributeMap> Items{};
  std::int32_t Count = 0;
  std::int32_t ScannedCount = 0;
  // In a parallel scan this cursor belongs to its segment, so each worker must continue with its
  // own.
  AttributeMap LastEvaluatedKey{};
  std::optional<dynamodb::ConsumedCapacity> ConsumedCapacity{};
};

// ---- Item writes ----

struct PutItemInput {
  std::string TableName{};
  AttributeMap Item{};
  std::string ConditionExpression{};
  ExpressionAttributeNameMap ExpressionAttributeNames{};
  AttributeMap ExpressionAttributeValues{};
  std::string ReturnValues{};  // "NONE", "ALL_OLD"
  std::string ReturnConsumedCapacity{};
};

struct PutItemOutput {
  AttributeMap Attributes{};
  std::optional<dynamodb::ConsumedCapacity> ConsumedCapacity{};
};

struct UpdateItemInput {
  std::string TableName{};
  AttributeMap Key{};
  std::string UpdateExpression{};
  std::string ConditionExpression{};
  ExpressionAttributeNameMap ExpressionAttributeNames{};
  AttributeMap ExpressionAttributeValues{};
  std::string ReturnValues{};  // "NONE", "ALL_OLD", "UPDATED_OLD", "ALL_NEW", "UPDATED_NEW"
  std::string ReturnConsumedCapacity{};
};

struct UpdateItemOutput {
  AttributeMap Attributes{};
  std::optional<dynamodb::ConsumedCapacity> ConsumedCapacity{};
};

struct DeleteItemInput {
  std::string TableName{};
  AttributeMap Key{};
  std::string ConditionExpression{};
  ExpressionAttributeNameMap ExpressionAttributeNames{};
  AttributeMap ExpressionAttributeValues{};
  std::string ReturnValues{};
  std::string ReturnConsumedCapacity{};
};

struct DeleteItemOutput {
  AttributeMap Attributes{};
  std::optional<dynamodb::ConsumedCapacity> ConsumedCapacity{};
};

// ---- BatchGetItem ----

struct KeysAndAttributes {
  // Full primary keys to fetch. Items may come back in another order, so match them by key and not
  // by position.
  std::vector<AttributeMap> Keys{};
  std::string ProjectionExpression{};
  ExpressionAttributeNameMap ExpressionAttributeNames{};
  // Older alternative to ProjectionExpression; a request may not use both.
  std::vector<std::string> AttributesToGet{};
  std::optional<bool> ConsistentRead{};
};

struct BatchGetItemInput {
  std::map<std::string, KeysAndAttributes> RequestItems{};  // table name -> keys
  std::string ReturnConsumedCapacity{};
};

struct BatchGetItemOutput {
  // Table name -> items found; a table without an entry returned nothing.
  std::map<std::string, std::vector<AttributeMap>> Responses{};
  // Same type as RequestItems, so it can be sent again as it is. A successful answer can still
  // leave keys here; repeat, with a delay, until it is empty.
  std::map<std::string, KeysAndAttributes> UnprocessedKeys{};
  std::vector<dynamodb::ConsumedCapacity> ConsumedCapacity{};
};

// ---- Tables ----

struct AttributeDefinition {
  // Describes an attribute used in a key of the table or of an index; other attributes are not
  // declared.
  std::string AttributeName{};
  std::string AttributeType{};  // "S", "N", "B"
};

struct KeySchemaElement {
  // In a key schema the "HASH" element comes first, followed by the "RANGE" element if there is
  // one.
  std::string AttributeName{};
  std::string KeyType{};  // "HASH", "RANGE"
};

struct Projection {
  std::string ProjectionType{};  // "ALL", "KEYS_ONLY", "INCLUDE"
  // Meaningful only with "INCLUDE"; key attributes are projected in every case.
  std::vector<std::string> NonKeyAttributes{};
};

struct ProvisionedThroughput {
  std::int64_t ReadCapacityUnits = 0;
  std::int64_t WriteCapacityUnits = 0;
};

struct GlobalSecondaryIndex {
  std::string IndexName{};
  std::vector<KeySchemaElement> KeySchema{};
  dynamodb::Projection Projection{};
  // Goes with provisioned billing; leave it unset for on-demand tables.
  std::optional<dynamodb::ProvisionedThroughput> ProvisionedThroughput{};
};

struct StreamSpecification {
  bool StreamEnabled = false;
  std::string StreamViewType{};  // "NEW_IMAGE", "OLD_IMAGE", "NEW_AND_OLD_IMAGES", "KEYS_ONLY"
};

struct Tag {
  std::string Key{};
  std::string Value{};
};

struct CreateTableInput {
  std::string TableName{};
  std::vector<AttributeDefinition> AttributeDefinitions{};
  std::vector<KeySchemaElement> KeySchema{};
  std::vector<GlobalSecondaryIndex> GlobalSecondaryIndexes{};
  std::string BillingMode{};  // "PROVISIONED", "PAY_PER_REQUEST"
  std::optional<dynamodb::ProvisionedThroughput> ProvisionedThroughput{};
  std::optional<dynamodb::StreamSpecification> StreamSpecification{};
  std::vector<Tag> Tags{};
  std::optional<bool> DeletionProtectionEnabled{};
};

struct ProvisionedThroughputDescription {
  std::optional<Timestamp> LastIncreaseDateTime{};
  std::optional<Timestamp> LastDecreaseDateTime{};
  std::optional<std::int64_t> NumberOfDecreasesToday{};
  std::optional<std::int64_t> ReadCapacityUnits{};
  std::optional<std::int64_t> WriteCapacityUnits{};
};

struct GlobalSecondaryIndexDescription {
  std::string IndexName{};
  std::vector<KeySchemaElement> KeySchema{};
  dynamodb::Projection Projection{};
  std::string IndexStatus{};  // "CREATING", "UPDATING", "DELETING", "ACTIVE"
};

struct TableDescription {
  std::string TableName{};
  std::string TableStatus{};  // "CREATING", "UPDATING", "DELETING", "ACTIVE", ...
  std::string TableArn{};
  std::string TableId{};
  std::vector<AttributeDefinition> AttributeDefinitions{};
  std::vector<KeySchemaElement> KeySchema{};
  std::optional<Timestamp> CreationDateTime{};
  std::optional<ProvisionedThroughputDescription> ProvisionedThroughput{};
  std::optional<std::int64_t> TableSizeBytes{};
  std::optional<std::int64_t> ItemCount{};
  std::vector<GlobalSecondaryIndexDescription> GlobalSecondaryIndexes{};
  std::optional<dynamodb::StreamSpecification> StreamSpecification{};
  std::string LatestStreamLabel{};
  std::string LatestStreamArn{};
  std::optional<bool> DeletionProtectionEnabled{};
};

struct CreateTableOutput {
  std::optional<dynamodb::TableDescription> TableDescription{};
};

struct DescribeTableInput {
  std::string TableName{};
};

struct DescribeTableOutput {
  // Same content as CreateTableOutput::TableDescription, under the different member name that the
  // API uses here.
  std::optional<dynamodb::TableDescription> Table{};
};

struct ListTablesInput {
  std::string ExclusiveStartTableName{};  // empty: from the first table
  std::optional<std::int32_t> Limit{};
};

struct ListTablesOutput {
  std::vector<std::string> TableNames{};
  // The cursor is a table name, not a key map; pass it as ExclusiveStartTableName to continue
  // after that table.
  std::string LastEvaluatedTableName{};  // empty: no further page
};

}  // namespace brimhaven::aws::dynamodb
