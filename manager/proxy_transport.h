#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "aws/http/http_transport.h"
#include "aws/http/transport.h"
#include "core/env.h"
#include "core/error.h"
#include "logging/logger.h"
#include "manager/proxy_statter.h"

namespace brimhaven::manager {

class Config;

// How long requests go through the proxy after a switch when no other period is set.
inline constexpr std::chrono::minutes kDefaultProxyDuration{5};

struct WrappedRoundTripperOptions {
  std::string ProxyURL;                       // the HTTP proxy; empty fails every request
  std::string Pop;                            // starts the statistics names; empty: "unknownPop"
  logging::LoggerPtr Logger;                  // null: a NoopLogger
  ProxyStatterPtr Statter;                    // null: a NoopProxyStatter
  std::chrono::nanoseconds proxyDuration{0};  // one switch's period; 0: kDefaultProxyDuration
  os::EnvPtr Env;  // the clock of request times and the timers' sleep; null: the real one

  // How the first request builds the two transports. Null: the AWS layer's default transport
  // for direct requests, and an HttpTransport with ProxyTransportOptions for the proxy.
  aws::http::TransportPtr DirectTransport;
  std::function<aws::http::TransportPtr(const std::string& proxyURL)> MakeProxyTransport;
};

// The proxy fallback transport. Requests go directly until one fails with a network error
// (refused, reset, name resolution, TLS, timeouts); then every request, whatever its service,
// goes through the HTTP proxy for proxyDuration, after which requests go directly again without
// any check of either path. An HTTP error status never switches; neither does a failure through
// the proxy, which does not extend the period either. A failed request is not sent again here:
// the AWS client's retry is what reaches the proxy.
//
// While a request goes through the proxy and succeeds, the statter gets Inc("<Pop>.proxy.requests",
// 1, 1.0) and Timing("<Pop>.proxy.requestTime", <elapsed whole milliseconds>, 1.0); a stat call
// that fails is logged as a warning and changes nothing.
//
// The first request builds both transports and remembers the outcome: with an empty or invalid
// proxy URL every request fails with the same error and nothing is sent.
//
// Thread-safe. Every switch logs and arms its own one-shot timer on a thread of its own; two
// requests failing at once may both switch. Timers are never cancelled and never keep a
// process from exiting; they share only the in-use flag, the logger and the Env, so the transport
// may be destroyed while they run.
class wrappedRoundTripper final : public aws::http::Transport {
 public:
  explicit wrappedRoundTripper(WrappedRoundTripperOptions options);
  wrappedRoundTripper(const wrappedRoundTripper&) = delete;
  wrappedRoundTripper& operator=(const wrappedRoundTripper&) = delete;

  Result<aws::http::Response> RoundTrip(const aws::http::Request& request) override;

  // True while requests go through the proxy.
  bool ProxyInUse() const { return proxyInUse_->load(); }

 private:
  Error init();
  void switchToProxy();

  aws::http::TransportPtr defaultRT_;  // set by init
  aws::http::TransportPtr proxyRT_;    // set by init
  std::once_flag initSync_;
  Error init_err_;  // init's outcome; written once under initSync_
  std::string proxy_url_;
  // Shared with the timers, which may outlive the transport.
  std::shared_ptr<std::atomic<bool>> proxyInUse_ = std::make_shared<std::atomic<bool>>(false);
  std::chrono::nanoseconds proxyDuration_;
  os::EnvPtr env_;
  std::string pop_;
  logging::LoggerPtr logger_;
  ProxyStatterPtr statter_;
  std::function<aws::http::TransportPtr(const std::string&)> make_proxy_transport_;
};

// The proxy transport's settings: every request through `proxyURL`; connections dialled with a
// 30-second connect timeout and 30-second TCP keep-alive; a TLS handshake (inside the CONNECT
// tunnel) limited to 10 seconds; at most 100 idle connections, each closed after 90 seconds idle;
// otherwise the default transport's settings. (No request waits for a "100 Continue": the transport
// never sends "Expect: 100-continue".)
aws::http::TransportOptions ProxyTransportOptions(const std::string& proxyURL);

// Construction with a proxy URL: a wrappedRoundTripper over cfg.ProxyURL, cfg.Pop, cfg.Logger
// and `statter` becomes the transport of the AWS configuration cfg.AWSConfig points to (the
// caller's record, changed in place; a new record when there is none), so that every client
// built from it afterwards sends through the wrapper. Does nothing without a proxy URL.
void UseProxyFallbackTransport(manager::Config& cfg, ProxyStatterPtr statter);

}  // namespace brimhaven::manager
