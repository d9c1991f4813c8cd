// Feeds arbitrary bytes to the awsJson answer parsers: as a success body to every decoder and
// as an error answer to the error parser. Nothing may crash, hang or throw.
#include <cstddef>
#include <cstdint>
#include <string>

#include "aws/protocol/json.h"
#include "aws/services/dynamodb/codec.h"
#include "aws/services/kms/codec.h"
#include "aws/services/sqs/codec.h"

using namespace brimhaven::aws;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  http::Response response;
  response.status = 200;
  response.body.assign(reinterpret_cast<const char*>(data), size);
  response.headers.Set("Content-Type", "application/x-amz-json-1.0");

  (void)dynamodb::DecodeQuery(response);
  (void)dynamodb::DecodeScan(response);
  (void)dynamodb::DecodeUpdateItem(response);
  (void)dynamodb::DecodeBatchGetItem(response);
  (void)dynamodb::DecodeDescribeTable(response);
  (void)dynamodb::DecodeCreateTable(response);
  (void)dynamodb::DecodeListTables(response);
  (void)kms::DecodeGenerateDataKey(response);
  (void)kms::DecodeDecrypt(response);
  (void)sqs::DecodeReceiveMessage(response);
  (void)sqs::DecodeGetQueueAttributes(response);

  response.status = 400;
  if (size > 0 && data[0] % 2 == 0) response.headers.Set("X-Amzn-Errortype", response.body);
  (void)protocol::ParseJsonError({"fuzz", "Op"}, response, false);
  response.headers.Set("x-amzn-query-error", response.body);
  (void)protocol::ParseJsonError({"fuzz", "Op"}, response, true);
  return 0;
}
