/*
 * Remembers the latest fetch of each secret by name and reports the table to the inventory as a
 * signed JSON PUT. UpdateHeartbeat fills the table; the loop in Start sends copies of it
 * periodically, on a flush and once at the end, while TakeSignedReport empties it into a request
 * for another sender. Stop and the loop meet twice, first over cancel_ and then over
 * cancelConfirm_. The table's lock is released before a report is encoded, signed or sent, so
 * recording a fetch does not wait for the network.
 */
#include "inventory/heartbeat/client.h"

#include <limits>

#include "aws/auth/failing_provider.h"
#include "aws/client/session.h"
#include "aws/defaults/session.h"
#include "aws/http/http_transport.h"
#include "core/format.h"
#include "inventory/heartbeat/report_body.h"
#include "inventory/heartbeat/sigv4_round_tripper.h"
#include "logging/noop_logger.h"
#include "resource/unloadable_environment.h"

namespace brimhaven::heartbeat {

namespace {

using Clock = std::chrono::steady_clock;

// now + d on `env`'s monotonic clock, saturating instead of overflowing for very long intervals.
Clock::time_point After(const os::Env& env, std::chrono::nanoseconds d) {
  auto now = env.Monotonic();
  // Compares by subtraction because now + d could itself overflow. With 5 ns left before the
  // clock's maximum, a d of 10 ns gives the maximum instead of wrapping into the past.
  if (d > Clock::time_point::max() - now) return Clock::time_point::max();
  return now + d;
}

std::int64_t WholeSeconds(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

// The default credential chain as the AWS layer resolves it for a session in `region`.
aws::auth::CredentialsProviderPtr DefaultCredentials(const std::string& region) {
  aws::Config config;
  config.region = region;
  auto session = aws::defaults::NewSession(config);
  // The constructor that calls this cannot return an error, so a failed session travels on inside
  // a provider.
  if (!session.ok()) return std::make_shared<aws::auth::FailingProvider>(session.error());
  return (*session)->config().credentials;
}

}  // namespace

// Passes an empty future, which config() recognises as no lookup pending, so FQDN stays as given.
Client::Client(aws::auth::CredentialsProviderPtr credentials, Config config,
               logging::LoggerPtr logger, ClientOptions options)
    : Client(std::move(credentials), std::move(config), {}, std::move(logger), std::move(options)) {
}

// httpClient_ is built from config_, options_ and env_, so those must stay declared before it in
// the class: members are initialised in declaration order, not in the order written here.
Client::Client(aws::auth::CredentialsProviderPtr credentials, Config config,
               std::shared_future<std::string> fqdn, logging::LoggerPtr logger,
               ClientOptions options)
    : config_(std::move(config)),
      pending_fqdn_(std::move(fqdn)),
      logger_(logger ? std::move(logger) : logging::Noop()),
      options_(std::move(options)),
      env_(os::EnvOrReal(options_.env)),
      httpClient_(std::make_shared<sigV4Roundtripper>(
          options_.transport ? options_.transport : aws::http::DefaultTransport(),
          credentials ? std::move(credentials) : DefaultCredentials(config_.Region), config_.Region,
          env_)) {}

std::shared_ptr<Client> New(aws::auth::CredentialsProviderPtr credentials,
                            std::optional<Config> config, logging::LoggerPtr logger,
                            ClientOptions options) {
  auto client =
      Open(std::move(credentials), std::move(config), std::move(logger), std::move(options));
  // The dereference below relies on this call not returning after an error.
  if (!client.ok()) resource::ExitUnloadableEnvironment(client.error());
  return *std::move(client);
}

Result<std::shared_ptr<Client>> Open(aws::auth::CredentialsProviderPtr credentials,
                                     std::optional<Config> config, logging::LoggerPtr logger,
                                     ClientOptions options) {
  std::shared_future<std::string> fqdn;
  // fqdn stays invalid when the configuration already names an FQDN; config() tests for that.
  auto merged = BuildConfigLookingUpFqdn(std::move(config), fqdn);
  if (!merged.ok()) return merged.error();
  return std::make_shared<Client>(std::move(credentials), *std::move(merged), std::move(fqdn),
                                  std::move(logger), std::move(options));
}

const Config& Client::config() const {
  // Concurrent first callers all wait here until one has filled FQDN, so none sees it half
  // written. Code that needs only URL or Interval reads config_ directly and avoids the wait.
  std::call_once(fqdn_filled_, [this] {
    if (pending_fqdn_.valid() && config_.FQDN.empty()) config_.FQDN = pending_fqdn_.get();
  });
  return config_;
}

void Client::UpdateHeartbeat(Secret secret) {
  logger_->Debugf("updating heartbeat for secret: %s", {secret.Name});
  auto now = env_->Now();
  // Replaces whatever FetchedAt the caller passed; fractions are cut, so 1700000000.9 s is
  // recorded as 1700000000.
  secret.FetchedAt =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  MutexLock lock(mutex_);
  auto it = secretsToReport_.find(secret.Name);
  if (it != secretsToReport_.end()) {
    it->second = std::move(secret);
  } else {
    // The key needs its own copy, because the record moved in beside it must keep its Name for the
    // report.
    std::string name = secret.Name;
    secretsToReport_.emplace(std::move(name), std::move(secret));
  }
}

std::vector<Secret> Client::snapshot() const {
  MutexLock lock(mutex_);
  std::vector<Secret> secrets;
  secrets.reserve(secretsToReport_.size());
  for (const auto& entry : secretsToReport_) secrets.push_back(entry.second);
  return secrets;
}

void Client::Start() {
  {
    MutexLock lock(start_stop_lock_);
    if (stopped_before_start_) return;
    running_.store(true);
  }
  // Clears running_ on every way out, an exception included, so that a later Stop returns at once
  // instead of waiting for a loop that is gone.
  struct ClearRunning {
    std::atomic<bool>& running;
    ~ClearRunning() { running.store(false); }
  } clear{running_};

  logger_->Debugf("reporting secret status to inventory at '%s' every %d seconds",
                  {config_.URL, WholeSeconds(config_.Interval)});
  while (true) {
    // The timer starts afresh after every report, flushed ones included: with a one-hour interval,
    // a flush at minute 40 moves the next periodic report to about minute 100.
    auto timer = After(*env_, config_.Interval);
    bool stop = false;
    while (true) {
      // Check every source, then sleep until one of them (or the timer) moves.
      auto seen = wake_->Generation();
      // Stop is checked before flush; a flush still pending then is covered by the last report
      // after the loop.
      if (cancel_.TryReceive()) {
        stop = true;
        break;
      }
      // If the timer has also run out, this one report serves both, since the timer is then
      // restarted.
      if (flushChan_.TryTake()) {
        SendHeartbeat();
        break;
      }
      if (env_->Monotonic() >= timer) {
        SendHeartbeat();
        logger_->Debugf("Sleeping for %v seconds", {WholeSeconds(config_.Interval)});
        break;
      }
      // Passing the generation read before the checks keeps a request that arrived during them
      // from being slept through.
      wake_->WaitUntil(seen, timer, *env_);
    }
    if (stop) break;
  }
  logger_->Infof("Flushing one last time due to cancel request");
  // Sent before the confirmation, so a successful Stop means the last report has been attempted.
  SendHeartbeat();
  sendCancelConfirm();
}

void Client::sendCancelConfirm() {
  // Waits at most one Interval for Stop to collect the confirmation. If Stop has already given up,
  // the loop still ends after that.
  if (!cancelConfirm_.SendUntil(After(*env_, config_.Interval), *env_)) {
    logger_->Warnf("timeout when sending cancel confirmation");
  }
}

Error Client::Stop() {
  {
    MutexLock lock(start_stop_lock_);
    // A loop that has already ended also lands here, and the mark then keeps any later Start from
    // running.
    if (!running_.load()) {
      stopped_before_start_ = true;
      return Error();
    }
  }
  // One deadline for both steps.
  auto deadline = After(*env_, options_.stop_timeout);
  // The loop takes the request only between reports, so a report under way uses up the deadline:
  // of 10 s, a 7 s send leaves 3 s for the last report and its confirmation.
  if (!cancel_.SendUntil(deadline, *env_)) {
    return Errorf(
        "failed to stop the heartbeat reporter: it did not take the stop request within %v",
        options_.stop_timeout);
  }
  if (!cancelConfirm_.ReceiveUntil(deadline, *env_)) {
    return Errorf("timeout when receiving cancel confirmation");
  }
  return Error();
}

void Client::FlushHeartbeat(const closer::ContextPtr& ctx) {
  // Only posts the request; the report goes out on the thread that runs Start.
  flushChan_.Put(ctx ? *ctx : *closer::Background());
}

void Client::SendHeartbeat() {
  // Reported secrets stay in the table, so every report repeats them all and a failed one needs no
  // retry of its own.
  auto secrets = snapshot();
  if (secrets.empty()) {
    logger_->Debugln({"Nothing to report."});
    return;
  }
  if (Error error = putHeartbeat(secrets); !error.ok()) {
    logger_->Debugf("failed to send heartbeat to inventory: err: %s", {error.message()});
  }
}

Result<std::optional<aws::http::Request>> Client::TakeSignedReport() {
  std::vector<Secret> secrets;
  {
    // Taking and clearing under one lock puts a concurrent UpdateHeartbeat either into this report
    // or into the table for later ones, never into neither.
    MutexLock lock(mutex_);
    secrets.reserve(secretsToReport_.size());
    for (auto& entry : secretsToReport_) secrets.push_back(std::move(entry.second));
    secretsToReport_.clear();
  }
  if (secrets.empty()) return std::optional<aws::http::Request>();
  logger_->Debugf("Handing over the heartbeat of %d secrets to %s. ",
                  {secrets.size(), config_.URL});
  auto request = buildPutHeartbeatRequest(secrets);
  if (!request.ok()) {
    return Wrapf(request.error(), "Failed to build heartbeat request. Error: %s",
                 request.error().message());
  }
  auto signed_request = httpClient_->Sign(*request);
  if (!signed_request.ok()) return signed_request.error();
  return std::optional<aws::http::Request>(*std::move(signed_request));
}

Result<aws::http::Request> Client::buildPutHeartbeatRequest(
    const std::vector<Secret>& secrets) const {
  // Goes through config() because FQDN may still be being looked up; the first report can block
  // here.
  std::string body = EncodeHeartbeat(config(), secrets);
  auto url = aws::http::Url::Parse(Sprintf("%s/%s", config_.URL, "heartbeat"));
  if (!url.ok()) return url.error();
  aws::http::Request request;
  request.method = "PUT";
  request.url = *std::move(url);
  request.body = std::move(body);
  request.headers.Set("Content-Type", "application/json");
  return request;
}

Error Client::putHeartbeat(const std::vector<Secret>& secrets) {
  logger_->Debugf("Reporting heartbeat for %d secrets to %s. ", {secrets.size(), config_.URL});
  auto request = buildPutHeartbeatRequest(secrets);
  if (!request.ok()) {
    return Wrapf(request.error(), "Failed to build heartbeat request. Error: %s",
                 request.error().message());
  }
  // RoundTrip signs before it sends, so failures to get credentials or to sign also come back
  // under the message below.
  auto response = httpClient_->RoundTrip(*request);
  if (!response.ok()) {
    return Wrapf(response.error(), "error sending request to inventory %s. err: %s", config_.URL,
                 response.error().message());
  }
  // Only 200 counts as success; a 202 or 204 is returned as an error too.
  if (response->status == 200) {
    logger_->Debugf("Done reporting.");
    return Error();
  }
  return Errorf("unexpected status code %d returned: %s", response->status, response->body);
}

}  // namespace brimhaven::heartbeat
