/*
 * Translates between the operation structs and DynamoDB's JSON. On the way out, the Encode
 * functions write required members directly and pass optional ones to the Put overloads, which
 * drop what is unset or empty. On the way back, each public Decode function gives
 * protocol::DecodeJsonOutput a callback that copies members into the output, largely through the
 * Read overloads; an absent member leaves its field as it was. Pages are stricter: DecodePage
 * insists on Count and, where expected, on Items, and throws when they disagree.
 */
#include "aws/services/dynamodb/codec.h"

#include "aws/services/dynamodb/attribute_codec.h"
#include "core/format.h"

namespace brimhaven::aws::dynamodb {
namespace {

using protocol::Json;
namespace jsonread = protocol::jsonread;
namespace jsonwrite = protocol::jsonwrite;
using jsonread::Member;
using jsonread::Read;

// ---- request helpers: empty texts, maps and lists are left out ----

void Put(Json& out, const char* key, const std::string& value) {
  // Leaving the member out matters: DynamoDB rejects an expression that is present but empty,
  // while an absent one simply means it is not used.
  if (!value.empty()) out[key] = value;
}
void Put(Json& out, const char* key, const std::optional<bool>& value) {
  // Tests presence, not truth, so a false that was set is still sent.
  if (value) out[key] = *value;
}
void Put(Json& out, const char* key, const std::optional<std::int32_t>& value) {
  // A 0 that was set is sent as well.
  if (value) out[key] = *value;
}
void Put(Json& out, const char* key, const ExpressionAttributeNameMap& value) {
  if (!value.empty()) out[key] = value;
}
void Put(Json& out, const char* key, const AttributeMap& value) {
  // Attribute values need their type tags, as in {"S": "text"}, so this map cannot be assigned
  // directly like the name map above.
  if (!value.empty()) out[key] = EncodeAttributeMap(value);
}
void Put(Json& out, const char* key, const std::vector<std::string>& value) {
  if (!value.empty()) out[key] = value;
}

Json Encode(const KeySchemaElement& e) {
  return {{"AttributeName", e.AttributeName}, {"KeyType", e.KeyType}};
}
Json Encode(const std::vector<KeySchemaElement>& schema) {
  Json out = Json::array();
  // Order is kept, and it counts: DynamoDB wants the HASH element before the RANGE element.
  for (const auto& e : schema) out.push_back(Encode(e));
  return out;
}
Json Encode(const Projection& p) {
  Json out = Json::object();
  Put(out, "ProjectionType", p.ProjectionType);
  Put(out, "NonKeyAttributes", p.NonKeyAttributes);
  return out;
}
Json Encode(const ProvisionedThroughput& t) {
  return {{"ReadCapacityUnits", t.ReadCapacityUnits}, {"WriteCapacityUnits", t.WriteCapacityUnits}};
}
Json Encode(const KeysAndAttributes& k) {
  Json out = Json::object();
  Json keys = Json::array();
  for (const auto& key : k.Keys) keys.push_back(EncodeAttributeMap(key));
  // Written even when empty, unlike the members below, because a table's entry must have Keys.
  out["Keys"] = std::move(keys);
  Put(out, "ProjectionExpression", k.ProjectionExpression);
  Put(out, "ExpressionAttributeNames", k.ExpressionAttributeNames);
  Put(out, "AttributesToGet", k.AttributesToGet);
  Put(out, "ConsistentRead", k.ConsistentRead);
  return out;
}

// ---- response helpers ----

template <typename Output>
Result<Output> Decode(std::string_view operation, const http::Response& response,
                      const std::function<void(const Json&, Output&)>& fill) {
  // Callers name Output explicitly, because it cannot be deduced through std::function from a
  // lambda.
  return protocol::DecodeJsonOutput<Output>({kService, operation}, response, fill);
}

void Read(const Json& obj, std::string_view key, AttributeMap& out) {
  // Member gives null for an absent key, and out then keeps what it held.
  if (const Json* v = Member(obj, key)) out = DecodeAttributeMap(*v);
}
void ReadItems(const Json& obj, std::string_view key, std::vector<AttributeMap>& out) {
  if (const Json* v = Member(obj, key)) {
    // Appends, so out must start empty if it is to hold this response's items alone. Each item
    // starts its own nesting count at depth 0.
    for (const Json& item : jsonread::AsArray(*v, key)) out.push_back(DecodeAttributeMap(item));
  }
}
Capacity DecodeCapacity(const Json& obj) {
  Capacity c;
  Read(obj, "CapacityUnits", c.CapacityUnits);
  Read(obj, "ReadCapacityUnits", c.ReadCapacityUnits);
  Read(obj, "WriteCapacityUnits", c.WriteCapacityUnits);
  return c;
}
ConsumedCapacity DecodeConsumedCapacity(const Json& obj) {
  // Called for its check alone; the result is not used.
  jsonread::AsObject(obj, "ConsumedCapacity");
  ConsumedCapacity c;
  Read(obj, "TableName", c.TableName);
  Read(obj, "CapacityUnits", c.CapacityUnits);
  Read(obj, "ReadCapacityUnits", c.ReadCapacityUnits);
  Read(obj, "WriteCapacityUnits", c.WriteCapacityUnits);
  if (const Json* t = Member(obj, "Table")) c.Table = DecodeCapacity(*t);
  // Both members have the same shape, an object from index name to capacity, so one loop serves
  // them.
  for (const char* key : {"LocalSecondaryIndexes", "GlobalSecondaryIndexes"}) {
    if (const Json* m = Member(obj, key)) {
      // The string_view makes this a comparison of text; comparing the const char* itself would
      // compare addresses.
      auto& target = std::string_view(key) == "LocalSecondaryIndexes" ? c.LocalSecondaryIndexes
                                                                      : c.GlobalSecondaryIndexes;
      for (const auto& [name, cap] : jsonread::AsObject(*m, key).items()) {
        target[name] = DecodeCapacity(cap);
      }
    }
  }
  return c;
}
void Read(const Json& obj, std::string_view key, std::optional<ConsumedCapacity>& out) {
  if (const Json* v = Member(obj, key)) out = DecodeConsumedCapacity(*v);
}
// Takes the pointer from Member as it is, so an absent schema becomes an empty vector and callers
// need no check of their own.
std::vector<KeySchemaElement> DecodeKeySchema(const Json* v) {
  std::vector<KeySchemaElement> out;
  if (!v) return out;
  for (const Json& e : jsonread::AsArray(*v, "KeySchema")) {
    KeySchemaElement k;
    Read(e, "AttributeName", k.AttributeName);
    Read(e, "KeyType", k.KeyType);
    out.push_back(std::move(k));
  }
  return out;
}
Projection DecodeProjection(const Json* v) {
  Projection p;
  if (!v) return p;
  Read(*v, "ProjectionType", p.ProjectionType);
  Read(*v, "NonKeyAttributes", p.NonKeyAttributes);
  return p;
}
std::optional<ProvisionedThroughputDescription> DecodeThroughput(const Json* v) {
  // Keeps an absent throughput distinct from one whose numbers are all zero.
  if (!v) return std::nullopt;
  ProvisionedThroughputDescription t;
  Read(*v, "LastIncreaseDateTime", t.LastIncreaseDateTime);
  Read(*v, "LastDecreaseDateTime", t.LastDecreaseDateTime);
  Read(*v, "NumberOfDecreasesToday", t.NumberOfDecreasesToday);
  Read(*v, "ReadCapacityUnits", t.ReadCapacityUnits);
  Read(*v, "WriteCapacityUnits", t.WriteCapacityUnits);
  return t;
}
// Shared by CreateTable and DescribeTable, whose answers hold this same structure under different
// member names.
TableDescription DecodeTable(const Json& obj) {
  jsonread::AsObject(obj, "TableDescription");
  TableDescription t;
  Read(obj, "TableName", t.TableName);
  Read(obj, "TableStatus", t.TableStatus);
  Read(obj, "TableArn", t.TableArn);
  Read(obj, "TableId", t.TableId);
  if (const Json* defs = Member(obj, "AttributeDefinitions")) {
    for (const Json& d : jsonread::AsArray(*defs, "AttributeDefinitions")) {
      AttributeDefinition def;
      Read(d, "AttributeName", def.AttributeName);
      Read(d, "AttributeType", def.AttributeType);
      t.AttributeDefinitions.push_back(std::move(def));
    }
  }
  t.KeySchema = DecodeKeySchema(Member(obj, "KeySchema"));
  Read(obj, "CreationDateTime", t.CreationDateTime);
  t.ProvisionedThroughput = DecodeThroughput(Member(obj, "ProvisionedThroughput"));
  Read(obj, "TableSizeBytes", t.TableSizeBytes);
  Read(obj, "ItemCount", t.ItemCount);
  if (const Json* list = Member(obj, "GlobalSecondaryIndexes")) {
    // Here the indexes form an array whose elements carry their IndexName, whereas in
    // ConsumedCapacity the name is the object's key.
    for (const Json& i : jsonread::AsArray(*list, "GlobalSecondaryIndexes")) {
      GlobalSecondaryIndexDescription d;
      Read(i, "IndexName", d.IndexName);
      d.KeySchema = DecodeKeySchema(Member(i, "KeySchema"));
      d.Projection = DecodeProjection(Member(i, "Projection"));
      Read(i, "IndexStatus", d.IndexStatus);
      t.GlobalSecondaryIndexes.push_back(std::move(d));
    }
  }
  if (const Json* s = Member(obj, "StreamSpecification")) {
    StreamSpecification spec;
    Read(*s, "StreamEnabled", spec.StreamEnabled);
    Read(*s, "StreamViewType", spec.StreamViewType);
    t.StreamSpecification = std::move(spec);
  }
  Read(obj, "LatestStreamLabel", t.LatestStreamLabel);
  Read(obj, "LatestStreamArn", t.LatestStreamArn);
  Read(obj, "DeletionProtectionEnabled", t.DeletionProtectionEnabled);
  return t;
}
// The inverse of Encode for KeysAndAttributes. Projection and consistency settings are read back
// along with the keys, so an UnprocessedKeys entry can serve as the table's RequestItems entry in
// a follow-up call.
KeysAndAttributes DecodeKeysAndAttributes(const Json& obj) {
  KeysAndAttributes k;
  ReadItems(obj, "Keys", k.Keys);
  Read(obj, "ProjectionExpression", k.ProjectionExpression);
  Read(obj, "ExpressionAttributeNames", k.ExpressionAttributeNames);
  Read(obj, "AttributesToGet", k.AttributesToGet);
  Read(obj, "ConsistentRead", k.ConsistentRead);
  return k;
}

template <typename Output>
void DecodeWrite(const Json& body, Output& out) {
  // DynamoDB sends Attributes only when ReturnValues asked for them and there is something to
  // return; otherwise the field stays as it was.
  Read(body, "Attributes", out.Attributes);
  Read(body, "ConsumedCapacity", out.ConsumedCapacity);
}

// DynamoDB always answers a page with its Count, and with Items unless only the count was
// asked for (Select COUNT). A page without them would read as "nothing found", which a create
// takes as leave to overwrite, so it is refused instead.
template <typename Output>
void DecodePage(const Json& body, Output& out, bool itemsExpected) {
  // Require has to come first, because Read passes over an absent member without complaint.
  jsonread::Require(body, {"Count"});
  Read(body, "Count", out.Count);
  if (itemsExpected) {
    jsonread::Require(body, {"Items"});
    ReadItems(body, "Items", out.Items);
    // Catches an incomplete page: a Count of 3 with two Items throws. A negative Count converts to
    // a huge size_t and so cannot match either.
    if (out.Items.size() != static_cast<std::size_t>(out.Count)) {
      throw protocol::DecodeError(
          Sprintf("Count is %d but Items holds %d", out.Count, out.Items.size()));
    }
  }
  // ScannedCount is taken before the filter and Count after it, so a page may hold no items and
  // still carry a LastEvaluatedKey. That key, not Count, tells whether more pages may follow.
  Read(body, "ScannedCount", out.ScannedCount);
  Read(body, "LastEvaluatedKey", out.LastEvaluatedKey);
  Read(body, "ConsumedCapacity", out.ConsumedCapacity);
}
// Fixes the flag, which gives the function the two-parameter form that Decode expects of fill.
template <typename Output>
void DecodeItemsPage(const Json& body, Output& out) {
  DecodePage(body, out, true);
}
// Items in such an answer are not read, so out.Items stays empty however large Count is.
template <typename Output>
void DecodeCountPage(const Json& body, Output& out) {
  DecodePage(body, out, false);
}

}  // namespace

Json EncodeQuery(const QueryInput& in) {
  Json out = Json::object();
  // Written without the empty check: the member is required, so even an empty name is sent and
  // left for DynamoDB to reject.
  out["TableName"] = in.TableName;
  Put(out, "IndexName", in.IndexName);
  Put(out, "KeyConditionExpression", in.KeyConditionExpression);
  Put(out, "FilterExpression", in.FilterExpression);
  Put(out, "ProjectionExpression", in.ProjectionExpression);
  Put(out, "ExpressionAttributeNames", in.ExpressionAttributeNames);
  Put(out, "ExpressionAttributeValues", in.ExpressionAttributeValues);
  Put(out, "ConsistentRead", in.ConsistentRead);
  // False asks for descending sort-key order and has to reach DynamoDB, since leaving the member
  // out means ascending.
  Put(out, "ScanIndexForward", in.ScanIndexForward);
  Put(out, "Limit", in.Limit);
  // An empty key is dropped, which starts the query at the beginning. Passing on the empty
  // LastEvaluatedKey of the final page would therefore run the whole query again.
  Put(out, "ExclusiveStartKey", in.ExclusiveStartKey);
  // Client looks at this same field to choose the decoder, so the value sent and the decoder used
  // must stay in step.
  Put(out, "Select", in.Select);
  Put(out, "ReturnConsumedCapacity", in.ReturnConsumedCapacity);
  return out;
}

// Differs from EncodeQuery in having no KeyConditionExpression or ScanIndexForward, which Scan
// does not take.
Json EncodeScan(const ScanInput& in) {
  Json out = Json::object();
  out["TableName"] = in.TableName;
  Put(out, "IndexName", in.IndexName);
  Put(out, "FilterExpression", in.FilterExpression);
  Put(out, "ProjectionExpression", in.ProjectionExpression);
  Put(out, "ExpressionAttributeNames", in.ExpressionAttributeNames);
  Put(out, "ExpressionAttributeValues", in.ExpressionAttributeValues);
  Put(out, "ConsistentRead", in.ConsistentRead);
  // Limit bounds the items examined, not those returned: with a filter, a Limit of 10 can yield 2
  // matches while more pages remain.
  Put(out, "Limit", in.Limit);
  Put(out, "ExclusiveStartKey", in.ExclusiveStartKey);
  Put(out, "Select", in.Select);
  Put(out, "ReturnConsumedCapacity", in.ReturnConsumedCapacity);
  return out;
}

Json EncodePutItem(const PutItemInput& in) {
  Json out = Json::object();
  out["TableName"] = in.TableName;
  out["Item"] = EncodeAttributeMap(in.Item);
  // An empty condition is left out, which makes the put unconditional: an existing item with the
  // same key is replaced as a whole.
  Put(out, "ConditionExpression", in.ConditionExpression);
  Put(out, "ExpressionAttributeNames", in.ExpressionAttributeNames);
  Put(out, "ExpressionAttributeValues", in.ExpressionAttributeValues);
  Put(out, "ReturnValues", in.ReturnValues);
  Put(out, "ReturnConsumedCapacity", in.ReturnConsumedCapacity);
  return out;
}

Json EncodeUpdateItem(const UpdateItemInput& in) {
  Json out = Json::object();
  out["TableName"] = in.TableName;
  // Must be the full primary key, sort key included if the table has one. If no item has it,
  // DynamoDB creates one, unless ConditionExpression forbids that.
  out["Key"] = EncodeAttributeMap(in.Key);
  Put(out, "UpdateExpression", in.UpdateExpression);
  Put(out, "ConditionExpression", in.ConditionExpression);
  Put(out, "ExpressionAttributeNames", in.ExpressionAttributeNames);
  Put(out, "ExpressionAttributeValues", in.ExpressionAttributeValues);
  Put(out, "ReturnValues", in.ReturnValues);
  Put(out, "ReturnConsumedCapacity", in.ReturnConsumedCapacity);
  return out;
}

Json EncodeDeleteItem(const DeleteItemInput& in) {
  Json out = Json::object();
  out["TableName"] = in.TableName;
  out["Key"] = EncodeAttributeMap(in.Key);
  // Without a condition, deleting a key that does not exist still counts as success.
  Put(out, "ConditionExpression", in.ConditionExpression);
  Put(out, "ExpressionAttributeNames", in.ExpressionAttributeNames);
  Put(out, "ExpressionAttributeValues", in.ExpressionAttributeValues);
  Put(out, "ReturnValues", in.ReturnValues);
  Put(out, "ReturnConsumedCapacity", in.ReturnConsumedCapacity);
  return out;
}

Json EncodeBatchGetItem(const BatchGetItemInput& in) {
  Json items = Json::object();
  // The table name becomes the member's key, so all keys wanted from one table travel in a single
  // entry.
  for (const auto& [table, keys] : in.RequestItems) items[table] = Encode(keys);
  Json out = Json::object();
  out["RequestItems"] = std::move(items);
  Put(out, "ReturnConsumedCapacity", in.ReturnConsumedCapacity);
  return out;
}

Json EncodeCreateTable(const CreateTableInput& in) {
  Json out = Json::object();
  out["TableName"] = in.TableName;
  Json defs = Json::array();
  for (const auto& d : in.AttributeDefinitions) {
    defs.push_back({{"AttributeName", d.AttributeName}, {"AttributeType", d.AttributeType}});
  }
  out["AttributeDefinitions"] = std::move(defs);
  out["KeySchema"] = Encode(in.KeySchema);
  // DynamoDB refuses an empty index list, so the member is left out when there are none.
  if (!in.GlobalSecondaryIndexes.empty()) {
    Json list = Json::array();
    for (const auto& i : in.GlobalSecondaryIndexes) {
      Json index = {{"IndexName", i.IndexName},
                    {"KeySchema", Encode(i.KeySchema)},
                    {"Projection", Encode(i.Projection)}};
      // Must stay unset for on-demand billing (PAY_PER_REQUEST), where DynamoDB refuses capacity
      // figures; the same holds for the table's own throughput below.
      if (i.ProvisionedThroughput)
        index["ProvisionedThroughput"] = Encode(*i.ProvisionedThroughput);
      list.push_back(std::move(index));
    }
    out["GlobalSecondaryIndexes"] = std::move(list);
  }
  Put(out, "BillingMode", in.BillingMode);
  if (in.ProvisionedThroughput) out["ProvisionedThroughput"] = Encode(*in.ProvisionedThroughput);
  if (in.StreamSpecification) {
    // StreamEnabled is sent even when false, once a specification is given; the view type goes
    // along only when it is not empty.
    Json spec = {{"StreamEnabled", in.StreamSpecification->StreamEnabled}};
    Put(spec, "StreamViewType", in.StreamSpecification->StreamViewType);
    out["StreamSpecification"] = std::move(spec);
  }
  if (!in.Tags.empty()) {
    Json tags = Json::array();
    for (const auto& t : in.Tags) tags.push_back({{"Key", t.Key}, {"Value", t.Value}});
    out["Tags"] = std::move(tags);
  }
  Put(out, "DeletionProtectionEnabled", in.DeletionProtectionEnabled);
  return out;
}

Json EncodeDescribeTable(const DescribeTableInput& in) { return {{"TableName", in.TableName}}; }

Json EncodeListTables(const ListTablesInput& in) {
  // Starting from an object makes a request with nothing set encode as {}, a valid body that asks
  // for the first page.
  Json out = Json::object();
  Put(out, "ExclusiveStartTableName", in.ExclusiveStartTableName);
  Put(out, "Limit", in.Limit);
  return out;
}

Result<QueryOutput> DecodeQuery(const http::Response& response) {
  return Decode<QueryOutput>("Query", response, DecodeItemsPage<QueryOutput>);
}

// Reports the same operation name as DecodeQuery, because the request differs only in its Select.
Result<QueryOutput> DecodeQueryCount(const http::Response& response) {
  return Decode<QueryOutput>("Query", response, DecodeCountPage<QueryOutput>);
}

Result<ScanOutput> DecodeScan(const http::Response& response) {
  return Decode<ScanOutput>("Scan", response, DecodeItemsPage<ScanOutput>);
}

Result<ScanOutput> DecodeScanCount(const http::Response& response) {
  return Decode<ScanOutput>("Scan", response, DecodeCountPage<ScanOutput>);
}

Result<PutItemOutput> DecodePutItem(const http::Response& response) {
  return Decode<PutItemOutput>("PutItem", response, DecodeWrite<PutItemOutput>);
}

Result<UpdateItemOutput> DecodeUpdateItem(const http::Response& response) {
  return Decode<UpdateItemOutput>("UpdateItem", response, DecodeWrite<UpdateItemOutput>);
}

Result<DeleteItemOutput> DecodeDeleteItem(const http::Response& response) {
  return Decode<DeleteItemOutput>("DeleteItem", response, DecodeWrite<DeleteItemOutput>);
}

Result<BatchGetItemOutput> DecodeBatchGetItem(const http::Response& response) {
  return Decode<BatchGetItemOutput>(
      "BatchGetItem", response, [](const Json& body, BatchGetItemOutput& out) {
        if (const Json* r = Member(body, "Responses")) {
          for (const auto& [table, items] : jsonread::AsObject(*r, "Responses").items()) {
            // Creates the entry before reading the items, so a table answered with an empty array
            // still appears in Responses.
            auto& list = out.Responses[table];
            // DynamoDB returns batch items in no particular order, so callers have to match them
            // to their keys by attributes, not by position.
            for (const Json& item : jsonread::AsArray(items, "Responses")) {
              list.push_back(DecodeAttributeMap(item));
            }
          }
        }
        // Keys left over, for instance because of throttling or the response size limit, arrive in
        // a successful answer; they are handed to the caller and not retried here.
        if (const Json* u = Member(body, "UnprocessedKeys")) {
          for (const auto& [table, keys] : jsonread::AsObject(*u, "UnprocessedKeys").items()) {
            out.UnprocessedKeys[table] = DecodeKeysAndAttributes(keys);
          }
        }
        if (const Json* c = Member(body, "ConsumedCapacity")) {
          // An array here, because a batch can touch several tables; the page and write answers
          // carry a single object.
          for (const Json& item : jsonread::AsArray(*c, "ConsumedCapacity")) {
            out.ConsumedCapacity.push_back(DecodeConsumedCapacity(item));
          }
        }
      });
}

Result<CreateTableOutput> DecodeCreateTable(const http::Response& response) {
  return Decode<CreateTableOutput>("CreateTable", response,
                                   [](const Json& body, CreateTableOutput& out) {
                                     // The description normally shows the status CREATING at this
                                     // point, as the table is not yet ready for use.
                                     if (const Json* t = Member(body, "TableDescription")) {
                                       out.TableDescription = DecodeTable(*t);
                                     }
                                   });
}

Result<DescribeTableOutput> DecodeDescribeTable(const http::Response& response) {
  return Decode<DescribeTableOutput>("DescribeTable", response,
                                     [](const Json& body, DescribeTableOutput& out) {
                                       if (const Json* t = Member(body, "Table")) {
                                         out.Table = DecodeTable(*t);
                                       }
                                     });
}

Result<ListTablesOutput> DecodeListTables(const http::Response& response) {
  return Decode<ListTablesOutput>(
      "ListTables", response, [](const Json& body, ListTablesOutput& out) {
        Read(body, "TableNames", out.TableNames);
        // Stays empty after the last page. As with items, sending an empty name back starts the
        // listing again from the first table.
        Read(body, "LastEvaluatedTableName", out.LastEvaluatedTableName);
      });
}

}  // namespace brimhaven::aws::dynamodb
