#pragma once

#include <string>

#include "aws/http/stream.h"
#include "aws/http/transport.h"

namespace brimhaven::aws::http {

// What an exchange tells about its connection besides the answer.
struct ExchangeState {
  // Some byte of the answer arrived (a failure before that, on a connection that sat idle, is
  // most likely the server having closed it meanwhile).
  bool answer_started = false;
  // The answer was complete and left the connection fit for another request.
  bool reusable = false;
};

// Sends a request (its head as Http1RequestHead wrote it, then `body`) on `stream` and reads
// the whole answer, within `limits`.
Result<Response> Exchange(Stream& stream, const std::string& head, const std::string& body,
                          const std::string& method, const IoLimits& limits, ExchangeState& state);

}  // namespace brimhaven::aws::http
