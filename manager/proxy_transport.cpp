#include "manager/proxy_transport.h"

#include <system_error>
#include <thread>
#include <utility>

#include "aws/config.h"
#include "aws/http/proxy_url.h"
#include "logging/noop_logger.h"
#include "manager/config.h"

namespace brimhaven::manager {

namespace {

constexpr const char* kUnknownPop = "unknownPop";

}  // namespace

wrappedRoundTripper::wrappedRoundTripper(WrappedRoundTripperOptions options)
    : defaultRT_(std::move(options.DirectTransport)),
      proxy_url_(std::move(options.ProxyURL)),
      proxyDuration_(options.proxyDuration),
      env_(os::EnvOrReal(std::move(options.Env))),
      pop_(std::move(options.Pop)),
      logger_(std::move(options.Logger)),
      statter_(std::move(options.Statter)),
      make_proxy_transport_(std::move(options.MakeProxyTransport)) {}

Error wrappedRoundTripper::init() {
  std::call_once(initSync_, [this] {
    if (proxy_url_.empty()) {
      init_err_ = Error::New("proxyURL not provided");
      return;
    }
    if (Error err = aws::http::CheckProxyUrl(proxy_url_); !err.ok()) {
      init_err_ = err;
      return;
    }
    proxyRT_ = make_proxy_transport_
                   ? make_proxy_transport_(proxy_url_)
                   : std::make_shared<aws::http::HttpTransport>(ProxyTransportOptions(proxy_url_));
    if (!defaultRT_) defaultRT_ = aws::http::DefaultTransport();
    if (proxyDuration_.count() == 0) proxyDuration_ = kDefaultProxyDuration;
    if (!logger_) logger_ = std::make_shared<logging::NoopLogger>();
    if (pop_.empty()) pop_ = kUnknownPop;
    if (!statter_) statter_ = std::make_shared<NoopProxyStatter>();
  });
  return init_err_;
}

Result<aws::http::Response> wrappedRoundTripper::RoundTrip(const aws::http::Request& request) {
  if (Error err = init(); !err.ok()) return err;
  const auto start = env_->Monotonic();
  // Statistics and the switch go by the path this request took, not by what the flag says once
  // it is back: another thread or a timer may have changed it meanwhile.
  const bool viaProxy = proxyInUse_->load();
  auto result = (viaProxy ? proxyRT_ : defaultRT_)->RoundTrip(request);
  if (!result.ok()) {
    if (!viaProxy && result.error().IsNetwork() && !proxyInUse_->load()) switchToProxy();
    return result;
  }
  if (viaProxy) {
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(env_->Monotonic() - start);
    if (Error err = statter_->Inc(pop_ + ".proxy.requests", 1, 1.0f); !err.ok()) {
      logger_->Warnf("failed to send stats: %s", {err});
    }
    if (Error err = statter_->Timing(pop_ + ".proxy.requestTime", elapsed.count(), 1.0f);
        !err.ok()) {
      logger_->Warnf("failed to send stats: %s", {err});
    }
  }
  return result;
}

void wrappedRoundTripper::switchToProxy() {
  // The flag goes up before the timer starts, so that a short period cannot end before it began.
  // Only the request that raises it switches: two failing at once would otherwise start two
  // timers, and the later one would end the next period early.
  bool wasInUse = false;
  if (!proxyInUse_->compare_exchange_strong(wasInUse, true)) return;
  logger_->Infof("manager: switching to use proxy http client for %v", {proxyDuration_});
  try {
    // Detached: a pending timer never holds up the process's exit. It owns what it touches.
    std::thread([inUse = proxyInUse_, logger = logger_, env = env_, period = proxyDuration_] {
      env->SleepFor(period);
      logger->Infof("manager: switching back to use default http client");
      inUse->store(false);
    }).detach();
  } catch (const std::system_error& e) {
    // Without a timer the period would never end: stay on direct requests instead.
    logger_->Errorf("manager: cannot start the proxy timer: %s", {e.what()});
    proxyInUse_->store(false);
  }
}

aws::http::TransportOptions ProxyTransportOptions(const std::string& proxyURL) {
  using namespace std::chrono_literals;
  aws::http::TransportOptions options;
  options.proxy = proxyURL;
  options.connect_timeout = 30s;
  options.tcp_keepalive = 30s;
  options.max_idle_connections = 100;
  options.idle_connection_timeout = 90s;
  options.tls_handshake_timeout = 10s;
  return options;
}

void UseProxyFallbackTransport(manager::Config& cfg, ProxyStatterPtr statter) {
  if (cfg.ProxyURL.empty()) return;
  WrappedRoundTripperOptions options;
  options.ProxyURL = cfg.ProxyURL;
  options.Pop = cfg.Pop;
  options.Logger = cfg.Logger;
  options.Statter = std::move(statter);
  if (!cfg.AWSConfig) cfg.AWSConfig = std::make_shared<aws::Config>();
  cfg.AWSConfig->http_client = std::make_shared<wrappedRoundTripper>(std::move(options));
}

}  // namespace brimhaven::manager
