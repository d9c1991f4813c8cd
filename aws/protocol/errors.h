#pragma once

#include <string>
#include <string_view>

#include "aws/http/headers.h"
#include "aws/http/transport.h"
#include "core/error.h"

namespace brimhaven::aws::protocol {

// Names an operation in error texts: "dynamodb PutItem".
struct OperationName {
  std::string_view service;
  std::string_view operation;
};

// The request id header of an answer: x-amzn-RequestId, x-amz-request-id or x-amz-id-2 (in
// that order); empty when none is present.
std::string RequestIdFromHeaders(const http::Headers& headers);

// An answer whose status is not a success and whose body is no AWS error document (a proxy's
// HTML page, an empty 502, ...): Error::HTTP with the status, the content type and the start of
// the body made printable.
Error UnexpectedResponse(const OperationName& op, const http::Response& response);

// A success answer whose body cannot be read: a plain error that names the operation, the
// status and what was wrong.
Error MalformedResponse(const OperationName& op, const http::Response& response,
                        std::string_view detail);

// Keeps the text of an error code before the first ':' and then after the last '#':
// "aws.protocoltests#FooError:http://..." -> "FooError".
std::string SanitizeErrorCode(std::string_view code);

// At most `limit` bytes of `text` with control and non-ASCII bytes replaced by '?'.
std::string PrintableSnippet(std::string_view text, std::size_t limit = 120);

}  // namespace brimhaven::aws::protocol
