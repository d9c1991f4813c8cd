#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "aws/http/headers.h"
#include "aws/http/url.h"
#include "closer/context.h"
#include "core/export.h"
#include "core/result.h"

namespace brimhaven::aws::http {

struct Request {
  std::string method = "GET";
  Url url;
  Headers headers;  // the transport adds Host and Content-Length itself when absent
  std::string body;
  // Cancellation: when it is done the transport abandons the request at once and fails with
  // the context's error. Null means never cancelled.
  closer::ContextPtr context;
  // Overall time limit of this request (0: the transport's own default).
  std::chrono::milliseconds timeout{0};
};

struct Response {
  int status = 0;
  Headers headers;
  std::string body;
};

// Sends one HTTP request and returns the answer, whatever its status. Fails only when no answer
// was received: a network error (Error::IsNetwork: refused, reset, name resolution, TLS,
// timeouts) or the cancellation error of the request's context. Implementations are safe to
// call from several threads at once.
class BRIMHAVEN_EXPORT Transport {
 public:
  virtual ~Transport() = default;
  virtual Result<Response> RoundTrip(const Request& request) = 0;
};

using TransportPtr = std::shared_ptr<Transport>;

}  // namespace brimhaven::aws::http
