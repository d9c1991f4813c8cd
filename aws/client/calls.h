#pragma once

#include <string>
#include <string_view>

#include "aws/client/pipeline.h"
#include "aws/protocol/json.h"
#include "aws/protocol/query.h"
#include "core/result.h"

namespace brimhaven::aws::client {

// A call of an awsJson operation with `body` ({} when null); errors parsed per awsJson.
Result<Call> JsonCall(const protocol::JsonService& json, std::string_view service,
                      std::string_view operation, const protocol::Json& body);

// A call of a query-protocol operation; errors parsed from <ErrorResponse>.
Call QueryCall(std::string_view service, const protocol::QueryParams& params);

}  // namespace brimhaven::aws::client
