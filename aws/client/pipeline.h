#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "aws/client/session.h"
#include "aws/endpoints/endpoint.h"
#include "aws/http/transport.h"
#include "aws/retry/quota.h"
#include "aws/retry/rate_limiter.h"
#include "aws/retry/strategy.h"
#include "closer/context.h"
#include "core/result.h"

namespace brimhaven::aws::client {

// One operation as a service client hands it to the pipeline.
struct Call {
  std::string operation{};  // "PutItem", for errors
  // The request relative to the endpoint: method, path (already encoded, from "/"), query,
  // headers and body. The pipeline sets the address, User-Agent, signature and context.
  http::Request request{};
  // Places the request on the resolved endpoint. Null: the endpoint's address with the
  // request's path appended to the endpoint's own path.
  std::function<Error(http::Request& request, const endpoints::Endpoint& endpoint)> address{};
  // Turns an answer whose status is not 2xx into the operation's error.
  std::function<Error(const http::Response& response)> parse_error{};
  bool s3_rules = false;                 // sign with S3's rules (path encoded once, content hash)
  bool unsigned_request = false;         // send without credentials (AssumeRoleWithWebIdentity)
  std::chrono::milliseconds timeout{0};  // 0: the transport's default
  // At most this many attempts (as the SDKs' per-client RetryMaxAttempts); 0: the session's.
  int max_attempts = 0;
};

// The request pipeline of one service client: resolve the endpoint, then for each attempt get
// credentials, sign anew, send through the session's transport with the caller's context, and
// decide on a retry (standard mode: decision, backoff, and the client's retry quota; adaptive
// mode adds client-side rate limiting once the service throttles). Credentials that the service
// calls expired before their time (client/expired_credentials.h) are dropped from the
// credentials provider and the request is sent once more with new ones, without a backoff and
// outside the retry budget.
// Thread-safe.
class Pipeline {
 public:
  // `service` is the endpoint identifier ("dynamodb", "monitoring", ...).
  Pipeline(SessionPtr session, std::string service);
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // The 2xx answer, or the error of the last attempt: the parsed service error, a network
  // error, or the context's error (the backoff wait ends at once when it is cancelled).
  Result<http::Response> Send(const Call& call, const closer::ContextPtr& ctx);

  const SessionPtr& session() const { return session_; }
  const std::string& service() const { return service_; }
  const retry::Quota& quota() const { return quota_; }

 private:
  SessionPtr session_;
  std::string service_;
  retry::Strategy strategy_;
  retry::Quota quota_;
  retry::RateLimiter limiter_;  // adaptive mode only
};

// Appends the endpoint's address to `request` (scheme, host, port, and its path before the
// request's own path).
Error ApplyEndpoint(http::Request& request, const endpoints::Endpoint& endpoint);

// The User-Agent every request carries.
std::string UserAgent();

}  // namespace brimhaven::aws::client
