#include "aws/client/pipeline.h"

#include <algorithm>
#include <optional>

#include "aws/auth/sigv4.h"
#include "aws/client/expired_credentials.h"
#include "aws/client/operation_deadline.h"
#include "aws/http/url.h"
#include "core/format.h"

#ifndef BRIMHAVEN_AWS_VERSION
// A build that defines no version sends "brimhaven/0".
#define BRIMHAVEN_AWS_VERSION "0"
#endif

namespace brimhaven::aws::client {

std::string UserAgent() { return "brimhaven/" BRIMHAVEN_AWS_VERSION; }

Error ApplyEndpoint(http::Request& request, const endpoints::Endpoint& endpoint) {
  auto url = http::Url::Parse(endpoint.url);
  if (!url.ok()) {
    return Wrapf(url.error(), "invalid endpoint URL %q: %s", endpoint.url, url.error().message());
  }
  // Trailing slashes go because the request path brings its own: "/base/" and "/key" join to
  // "/base/key", and a bare "/" adds nothing.
  std::string base = url->path;
  while (!base.empty() && base.back() == '/') base.pop_back();
  // Path and query are copied out before the endpoint's URL overwrites the request's.
  std::string path = request.url.path.empty() ? "/" : request.url.path;
  std::string query = request.url.query;
  request.url = std::move(url).value();
  request.url.path = base + path;
  // A query on the endpoint itself stays first.
  if (!query.empty()) {
    request.url.query = request.url.query.empty() ? query : request.url.query + "&" + query;
  }
  return Error();
}

Pipeline::Pipeline(SessionPtr session, std::string service)
    : session_(std::move(session)),
      service_(std::move(service)),
      strategy_(session_->retry_settings()) {}

Result<http::Response> Pipeline::Send(const Call& call, const closer::ContextPtr& ctx_in) {
  closer::ContextPtr ctx = ctx_in ? ctx_in : closer::Background();
  auto endpoint = session_->EndpointFor(service_);
  if (!endpoint.ok()) return endpoint.error();

  http::Request base = call.request;
  Error err = call.address ? call.address(base, *endpoint) : ApplyEndpoint(base, *endpoint);
  if (!err.ok()) return err;
  base.headers.Set("User-Agent", UserAgent());
  base.context = ctx;
  if (call.timeout.count() > 0) base.timeout = call.timeout;
  // The whole operation, retries included, ends by its deadline (a long poll that asks for more
  // time gets it); each attempt is sent with at most what is left.
  const std::chrono::milliseconds limit = std::max(session_->operation_timeout(), call.timeout);
  const bool limited = session_->operation_timeout().count() > 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto remaining = [&deadline] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
  };

  const aws::Config& config = session_->config();
  const bool adaptive = strategy_.mode() == retry::Mode::kAdaptive;
  int taken = 0;
  // The credentials of the last attempt, and whether they have been renewed once already.
  std::optional<auth::Credentials> signedWith;
  bool renewed = false;
  for (int attempt = 1;; ++attempt) {
    if (Error done = ctx->Err(); !done.ok()) return done;
    if (adaptive) {
      if (auto wait = limiter_.Acquire(); wait.count() > 0) {
        if (Error slept = session_->sleeper()->Sleep(wait, ctx); !slept.ok()) return slept;
      }
    }
    http::Request request = base;
    bool cut_by_deadline = false;
    if (limited) {
      std::chrono::milliseconds left = std::max(remaining(), std::chrono::milliseconds(1));
      if (request.timeout.count() == 0 || left < request.timeout) {
        request.timeout = left;
        cut_by_deadline = true;
      }
    }
    if (!call.unsigned_request) {
      auto credentials = config.credentials->Retrieve(ctx);
      if (!credentials.ok()) return credentials.error();
      if (renewed && signedWith && auth::SameCredentials(*signedWith, *credentials)) {
        // The source has nothing newer: sending them again would only be refused again.
        return err;
      }
      signedWith = *credentials;
      auth::SigningParams params;
      params.region = endpoint->signing_region;
      params.service = endpoint->signing_name;
      params.time = session_->Now();
      params.s3_rules = call.s3_rules;
      if (Error sign = auth::SignRequest(request, *credentials, params); !sign.ok()) return sign;
    }
    auto result = config.http_client->RoundTrip(request);
    if (result.ok() && result->status >= 200 && result->status < 300) {
      if (adaptive) limiter_.Update(false);
      quota_.OnSuccess(taken);
      return result;
    }
    err = result.ok() ? call.parse_error(*result) : result.error();
    if (adaptive && !err.IsCanceled()) limiter_.Update(retry::IsThrottle(err));
    if (err.IsCanceled() || !ctx->Err().ok()) return ctx->Err().ok() ? err : ctx->Err();
    if (cut_by_deadline && err.IsNetwork() && err.is_timeout() && remaining().count() <= 0) {
      return OperationTimedOut(err, service_, call.operation, limit);
    }
    if (!renewed && signedWith && IsExpiredCredentials(err, *signedWith)) {
      // The service ended the credentials before the time they carry (a revoked session, a
      // clock that runs behind): they are dropped and the request is sent once more with new
      // ones, at once and outside the retry budget, as the SDKs do.
      renewed = true;
      config.credentials->Expire(*signedWith);
      --attempt;
      continue;
    }
    if (call.max_attempts > 0 && attempt >= call.max_attempts) return err;
    if (!strategy_.ShouldRetry(err, attempt)) return err;
    auto delay = strategy_.Delay(attempt);
    // A retry that could not start before the deadline is not tried: the last answer stands.
    if (limited && delay >= remaining()) return err;
    int cost = quota_.Acquire(err);
    if (cost == 0) return err;
    taken += cost;
    if (Error slept = session_->sleeper()->Sleep(delay, ctx); !slept.ok()) return slept;
  }
}

}  // namespace brimhaven::aws::client
