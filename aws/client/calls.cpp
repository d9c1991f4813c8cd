/*
 * Packs an operation of the JSON or the query protocol into a Call, pairing the encoded request
 * with a parser for that protocol's errors; sending it is left to the pipeline.
 */
#include "aws/client/calls.h"

namespace brimhaven::aws::client {

Result<Call> JsonCall(const protocol::JsonService& json, std::string_view service,
                      std::string_view operation, const protocol::Json& body) {
  auto request = protocol::NewJsonRequest(json, operation, body);
  if (!request.ok()) return request.error();
  Call call;
  call.operation = std::string(operation);
  call.request = std::move(request).value();
  bool query_compatible = json.query_compatible;
  // The lambda owns copies of the names and the flag, because the Call may outlive the views and
  // `json`.
  call.parse_error = [service = std::string(service), operation = std::string(operation),
                      query_compatible](const http::Response& response) {
    return protocol::ParseJsonError({service, operation}, response, query_compatible);
  };
  return call;
}

Call QueryCall(std::string_view service, const protocol::QueryParams& params) {
  Call call;
  // The list must not be empty and must start with the action: a first pair of Action and
  // AssumeRole makes the operation "AssumeRole".
  call.operation = params.params().front().second;  // Action
  call.request = protocol::NewQueryRequest(params);
  call.parse_error = [service = std::string(service),
                      operation = call.operation](const http::Response& response) {
    return protocol::ParseQueryError({service, operation}, response);
  };
  return call;
}

}  // namespace brimhaven::aws::client
