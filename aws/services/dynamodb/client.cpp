/*
 * Sends each DynamoDB operation down one path: an Encode function turns the input into a JSON
 * body, Invoke passes it with the operation name to client::InvokeJson, and the matching Decode
 * function turns the HTTP response into a Result. The methods share only the pipeline_ made in the
 * constructor. Query and Scan alone make a choice, because their decoder depends on what the input
 * asked for.
 */
#include "aws/services/dynamodb/client.h"

#include "aws/client/calls.h"
#include "aws/services/dynamodb/codec.h"

namespace brimhaven::aws::dynamodb {
namespace {

// Output is deduced from the decode pointer, so a decoder for another operation's output would not
// match the return type of the calling method.
template <typename Output>
Result<Output> Invoke(client::Pipeline& pipeline, std::string_view operation,
                      const protocol::Json& body, Result<Output> (*decode)(const http::Response&),
                      const closer::ContextPtr& ctx) {
  return client::InvokeJson(pipeline, kJson, kService, operation, body, decode, ctx, {});
}

}  // namespace

// make_shared needs the complete Pipeline type, which the header only declares.
Client::Client(client::SessionPtr session)
    : pipeline_(std::make_shared<client::Pipeline>(std::move(session), std::string(kService))) {}

Client::~Client() = default;

Result<QueryOutput> Client::Query(const QueryInput& input, const closer::ContextPtr& ctx) {
  // Select is compared exactly: "COUNT" picks the decoder that expects no Items, while an empty or
  // any other value, "count" included, picks the one that fails without them.
  return Invoke(*pipeline_, "Query", EncodeQuery(input),
                input.Select == "COUNT" ? DecodeQueryCount : DecodeQuery, ctx);
}

Result<ScanOutput> Client::Scan(const ScanInput& input, const closer::ContextPtr& ctx) {
  return Invoke(*pipeline_, "Scan", EncodeScan(input),
                input.Select == "COUNT" ? DecodeScanCount : DecodeScan, ctx);
}

Result<PutItemOutput> Client::PutItem(const PutItemInput& input, const closer::ContextPtr& ctx) {
  return Invoke(*pipeline_, "PutItem", EncodePutItem(input), DecodePutItem, ctx);
}

Result<UpdateItemOutput> Client::UpdateItem(const UpdateItemInput& input,
                                            const closer::ContextPtr& ctx) {
  return Invoke(*pipeline_, "UpdateItem", EncodeUpdateItem(input), DecodeUpdateItem, ctx);
}

Result<DeleteItemOutput> Client::DeleteItem(const DeleteItemInput& input,
                                            const closer::ContextPtr& ctx) {
  return Invoke(*pipeline_, "DeleteItem", EncodeDeleteItem(input), DecodeDeleteItem, ctx);
}

Result<BatchGetItemOutput> Client::BatchGetItem(const BatchGetItemInput& input,
                                                const closer::ContextPtr& ctx) {
  return Invoke(*pipeline_, "BatchGetItem", EncodeBatchGetItem(input), DecodeBatchGetItem, ctx);
}

Result<CreateTableOutput> Client::CreateTable(const CreateTableInput& input,
                                              const closer::ContextPtr& ctx) {
  return Invoke(*pipeline_, "CreateTable", EncodeCreateTable(input), DecodeCreateTable, ctx);
}

Result<DescribeTableOutput> Client::DescribeTable(const DescribeTableInput& input,
                                                  const closer::ContextPtr& ctx) {
  return Invoke(*pipeline_, "DescribeTable", EncodeDescribeTable(input), DecodeDescribeTable, ctx);
}

Result<ListTablesOutput> Client::ListTables(const ListTablesInput& input,
                                            const closer::ContextPtr& ctx) {
  return Invoke(*pipeline_, "ListTables", EncodeListTables(input), DecodeListTables, ctx);
}

}  // namespace brimhaven::aws::dynamodb
