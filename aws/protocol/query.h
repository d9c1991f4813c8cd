#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "aws/http/transport.h"
#include "aws/protocol/errors.h"
#include "aws/protocol/types.h"
#include "aws/protocol/xml.h"
#include "core/result.h"

namespace brimhaven::aws::protocol {

// The parameters of a query-protocol request, in the order they are added. Names of nested
// members are built by the caller with the helpers below ("MetricData.member.1.MetricName").
class QueryParams {
 public:
  QueryParams(std::string_view action, std::string_view version);

  void Add(std::string name, std::string value);
  void AddBool(std::string name, bool value);
  void AddInt(std::string name, std::int64_t value);
  void AddDouble(std::string name, double value);        // shortest text; NaN, Infinity, -Infinity
  void AddBlob(std::string name, const Blob& value);     // base64
  void AddTimestamp(std::string name, Timestamp value);  // ISO-8601

  const std::vector<std::pair<std::string, std::string>>& params() const { return params_; }
  // application/x-www-form-urlencoded, RFC 3986 encoding (space as %20).
  std::string Encode() const;

 private:
  std::vector<std::pair<std::string, std::string>> params_;
};

// "Prefix.member.N" (N from 1), or "Prefix.N" for flattened lists; `member` renames "member".
std::string ListItemName(std::string_view prefix, std::size_t index, bool flattened = false,
                         std::string_view member = "member");
// "Prefix.entry.N" (N from 1), or "Prefix.N" for flattened maps; the key and value go under
// ".key" and ".value" (or renamed) of that prefix.
std::string MapEntryName(std::string_view prefix, std::size_t index, bool flattened = false);

// POST / with the form content type and the encoded parameters.
http::Request NewQueryRequest(const QueryParams& params);

// The parsed <ActionResult> element of a success answer (a null node when the answer has
// none, as for operations without output), and the request id from ResponseMetadata.
struct QueryResult {
  XmlDocument document;
  pugi::xml_node result;
  std::string request_id;
};
// Parses `<ActionResponse><ActionResult>...`. A body that is not XML, or whose document
// element is not the expected response, is a MalformedResponse.
Result<QueryResult> ParseQueryResponse(const OperationName& op, const http::Response& response);

// The error of a failed query answer: <ErrorResponse><Error><Code/><Message/></Error>
// <RequestId/></ErrorResponse> (also the <Response><Errors><Error> variant). Anything else:
// UnexpectedResponse.
Error ParseQueryError(const OperationName& op, const http::Response& response);

// Runs a decoder over the result element and turns the reader's DecodeError (see json.h) into a
// MalformedResponse.
Error DecodeXml(const OperationName& op, const http::Response& response,
                const std::function<void()>& decode);

// Typed readers of child elements that throw DecodeError on malformed numbers, booleans,
// timestamps or base64.
namespace xmlread {
std::int64_t Int(pugi::xml_node node, std::string_view what);
double Double(pugi::xml_node node, std::string_view what);
bool Bool(pugi::xml_node node, std::string_view what);
Timestamp Time(pugi::xml_node node, std::string_view what);  // ISO-8601, else epoch seconds
Blob Bytes(pugi::xml_node node, std::string_view what);
}  // namespace xmlread

}  // namespace brimhaven::aws::protocol
