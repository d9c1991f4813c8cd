#pragma once

#include "aws/http/transport.h"
#include "aws/protocol/errors.h"
#include "core/error.h"

namespace brimhaven::aws::protocol {

// The error of a failed rest-xml (S3) answer: <Error><Code/><Message/><RequestId/></Error>
// (also wrapped in <ErrorResponse>). An answer without a body gets a code derived from the
// status, as the SDKs do: 304 "NotModified", 400 "BadRequest", 403 "Forbidden", 404 "NotFound",
// 412 "PreconditionFailed", else the status text. Any other body: UnexpectedResponse.
Error ParseRestXmlError(const OperationName& op, const http::Response& response);

}  // namespace brimhaven::aws::protocol
