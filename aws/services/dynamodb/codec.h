#pragma once

#include "aws/http/transport.h"
#include "aws/protocol/json.h"
#include "aws/services/dynamodb/types.h"
#include "core/result.h"

namespace brimhaven::aws::dynamodb {

inline constexpr std::string_view kService = "dynamodb";
// DynamoDB speaks JSON protocol 1.0, and the second text prefixes the operation name in the target
// header, as in "DynamoDB_20120810.Query".
inline constexpr protocol::JsonService kJson{"1.0", "DynamoDB_20120810", false};

// Request bodies of each operation.
protocol::Json EncodeQuery(const QueryInput& input);
protocol::Json EncodeScan(const ScanInput& input);
protocol::Json EncodePutItem(const PutItemInput& input);
protocol::Json EncodeUpdateItem(const UpdateItemInput& input);
protocol::Json EncodeDeleteItem(const DeleteItemInput& input);
protocol::Json EncodeBatchGetItem(const BatchGetItemInput& input);
protocol::Json EncodeCreateTable(const CreateTableInput& input);
protocol::Json EncodeDescribeTable(const DescribeTableInput& input);
protocol::Json EncodeListTables(const ListTablesInput& input);

// Outputs from a 2xx answer. A field the caller goes on to use that is missing or malformed is
// a malformed-response error naming the operation.
//
// A page of items: Count and Items required, and Items must hold Count items.
Result<QueryOutput> DecodeQuery(const http::Response& response);
Result<ScanOutput> DecodeScan(const http::Response& response);
// The answer to Select COUNT: Count required, no Items expected.
Result<QueryOutput> DecodeQueryCount(const http::Response& response);
Result<ScanOutput> DecodeScanCount(const http::Response& response);
Result<PutItemOutput> DecodePutItem(const http::Response& response);
Result<UpdateItemOutput> DecodeUpdateItem(const http::Response& response);
Result<DeleteItemOutput> DecodeDeleteItem(const http::Response& response);
Result<BatchGetItemOutput> DecodeBatchGetItem(const http::Response& response);
Result<CreateTableOutput> DecodeCreateTable(const http::Response& response);
Result<DescribeTableOutput> DecodeDescribeTable(const http::Response& response);
Result<ListTablesOutput> DecodeListTables(const http::Response& response);

}  // namespace brimhaven::aws::dynamodb
