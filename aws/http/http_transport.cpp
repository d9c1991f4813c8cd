#include "aws/http/http_transport.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "aws/http/cancel_wake.h"
#include "aws/http/connection_pool.h"
#include "aws/http/connector.h"
#include "aws/http/exchange.h"
#include "aws/http/http1_request.h"
#include "aws/http/preconnector.h"
#include "aws/http/route.h"
#include "aws/http/timeout_settings.h"
#include "aws/http/transport_errors.h"
#include "core/env.h"
#include "core/format.h"

namespace brimhaven::aws::http {

namespace {

using Clock = std::chrono::steady_clock;

// How long an idle connection has always been kept (libcurl's default before this transport).
constexpr std::chrono::seconds kDefaultIdleTimeout{118};

bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

// Members in the order they must outlive each other: openers stop (Preconnector) before the
// pool they fill goes, and the pool's connections close before the TLS context they use.
struct HttpTransport::State {
  explicit State(TransportOptions given)
      : options(std::move(given)),
        connector(options),
        pool(options.max_idle_connections, options.idle_connection_timeout.count() > 0
                                               ? options.idle_connection_timeout
                                               : kDefaultIdleTimeout),
        preconnector(pool) {}

  const TransportOptions options;
  Connector connector;
  ConnectionPool pool;
  Preconnector preconnector;
};

HttpTransport::HttpTransport(TransportOptions options)
    : state_(std::make_unique<State>(std::move(options))) {}

HttpTransport::~HttpTransport() = default;

std::size_t HttpTransport::idle_connections() const { return state_->pool.idle(); }
std::size_t HttpTransport::connections_opening() const { return state_->pool.opening(); }

void HttpTransport::Preconnect(const Url& url) {
  auto route = RouteFor(url, state_->options.proxy, *os::RealEnv());
  if (!route.ok()) return;  // the request itself will say why
  State* state = state_.get();
  state->preconnector.Open(
      route->Key(),
      [state, route = *std::move(route)](const IoLimits& limits) {
        return state->connector.Open(route, limits);
      },
      state->options.connect_timeout);
}

Result<Response> HttpTransport::RoundTrip(const Request& request) {
  const closer::ContextPtr& context = request.context;
  if (context && context->Done().IsGiven()) return context->Err();
  const TransportOptions& options = state_->options;
  const std::string url = request.url.ToString();
  const std::string& method = request.method;
  auto fail = [&](const Error& cause) {
    // A context that ended the wait gives its own error, a deadline's included.
    if (context && context->Done().IsGiven()) return context->Err();
    return RequestError(cause, method, url, options.proxy);
  };

  for (const auto& [name, value] : request.headers.fields()) {
    if (HasLineBreak(name) || HasLineBreak(value) || name.empty() ||
        name.find(':') != std::string::npos) {
      return Errorf("%s %s: invalid header field %q", method, url, name);
    }
  }
  if (method.empty() || HasLineBreak(method) || method.find(' ') != std::string::npos) {
    return Errorf("invalid HTTP method %q", method);
  }
  if (request.url.scheme != "http" && request.url.scheme != "https") {
    return Errorf("%s %s: unsupported scheme %q", method, url, request.url.scheme);
  }

  auto route = RouteFor(request.url, options.proxy, *os::RealEnv());
  if (!route.ok()) return fail(route.error());
  Http1RequestForm form;
  if (route->absolute_form()) {
    form.absolute = true;
    form.proxy_authorization = route->proxy->Authorization();
  }
  auto head = Http1RequestHead(request, form);
  if (!head.ok()) return fail(head.error());
  // The TLS settings fail every HTTPS request alike, before anything is opened.
  if (route->scheme == "https" || (route->proxy && route->proxy->scheme == "https")) {
    if (auto tls = state_->connector.Tls(); !tls.ok()) return fail(tls.error());
  }

  CancelWake wake(context.get());
  IoLimits limits;
  limits.context = context.get();
  limits.cancel_fd = wake.fd();
  limits.stall = options.stall_timeout;
  auto timeout = request.timeout.count() > 0 ? request.timeout : options.timeout;
  if (timeout.count() > 0) limits.AddLimit(timeout, "Operation timed out");

  const std::string key = route->Key();
  // Once more on a new connection when a reused one fails before its answer began.
  for (int attempt = 0;; ++attempt) {
    std::unique_ptr<Stream> connection;
    if (attempt == 0) {
      // A connection being opened ahead is waited for as long as opening one would take.
      auto until = Clock::now() + options.connect_timeout;
      if (const IoLimits::Deadline* deadline = limits.Earliest()) {
        until = std::min(until, deadline->at);
      }
      connection = state_->pool.Take(key, until, context.get());
    }
    const bool reused = connection != nullptr;
    if (!connection) {
      IoLimits connect = limits;
      connect.AddLimit(options.connect_timeout, "Connection timed out");
      auto opened = state_->connector.Open(*route, connect);
      if (!opened.ok()) return fail(opened.error());
      connection = std::move(opened).value();
    }
    ExchangeState exchange;
    auto response = Exchange(*connection, *head, request.body, method, limits, exchange);
    if (response.ok()) {
      if (exchange.reusable) state_->pool.Give(key, std::move(connection));
      return response;
    }
    const Error& err = response.error();
    if (reused && attempt == 0 && !exchange.answer_started && !err.IsCanceled() &&
        !err.is_timeout()) {
      continue;
    }
    return fail(err);
  }
}

TransportPtr DefaultTransport() {
  static const TransportPtr* instance = [] {
    // Invalid timeout settings keep the defaults here; sessions report them (Session::New).
    auto options = TransportOptionsFromEnvironment(*os::RealEnv());
    return new TransportPtr(
        std::make_shared<HttpTransport>(options.ok() ? *options : TransportOptions{}));
  }();
  return *instance;
}

void Preconnect(const TransportPtr& transport, const Url& url) {
  if (auto* http = dynamic_cast<HttpTransport*>(transport.get())) http->Preconnect(url);
}

}  // namespace brimhaven::aws::http
