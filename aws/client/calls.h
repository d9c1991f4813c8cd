#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "aws/client/pipeline.h"
#include "aws/protocol/json.h"
#include "aws/protocol/query.h"
#include "core/result.h"
#include "core/secure_bytes.h"

namespace brimhaven::aws::client {

// A call of an awsJson operation with `body` ({} when null); errors parsed per awsJson.
Result<Call> JsonCall(const protocol::JsonService& json, std::string_view service,
                      std::string_view operation, const protocol::Json& body);

// How an awsJson operation is sent and its answer treated.
struct JsonCallOptions {
  std::chrono::milliseconds timeout{0};  // 0: the transport's default
  int max_attempts = 0;                  // 0: the session's
  // The answer's body carries a secret (a data key in base64): wipe it once decoded, whatever
  // the outcome.
  bool wipe_response = false;
};

// Sends an awsJson operation through `pipeline` and decodes its 2xx answer with `decode`.
template <typename Output>
Result<Output> InvokeJson(Pipeline& pipeline, const protocol::JsonService& json,
                          std::string_view service, std::string_view operation,
                          const protocol::Json& body,
                          Result<Output> (*decode)(const http::Response&),
                          const closer::ContextPtr& ctx, JsonCallOptions options) {
  auto call = JsonCall(json, service, operation, body);
  if (!call.ok()) return call.error();
  call->timeout = options.timeout;
  call->max_attempts = options.max_attempts;
  auto response = pipeline.Send(*call, ctx);
  if (!response.ok()) return response.error();
  Result<Output> out = decode(*response);
  if (options.wipe_response) Wipe(response->body);
  return out;
}

// A call of a query-protocol operation; errors parsed from <ErrorResponse>.
Call QueryCall(std::string_view service, const protocol::QueryParams& params);

}  // namespace brimhaven::aws::client
