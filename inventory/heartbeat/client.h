#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "aws/auth/credentials.h"
#include "aws/http/transport.h"
#include "closer/notifier.h"
#include "closer/one_slot_signal.h"
#include "closer/rendezvous.h"
#include "core/env.h"
#include "core/thread_safety.h"
#include "inventory/heartbeat/api.h"
#include "inventory/heartbeat/config.h"
#include "logging/logger.h"

namespace brimhaven::heartbeat {

class sigV4Roundtripper;

// Settings that programs leave alone; tests shorten the waits and replace the network.
struct ClientOptions {
  // The transport beneath the signing transport. Null: the AWS layer's default transport.
  aws::http::TransportPtr transport;
  // How long Stop waits in all for the loop to take the stop request and confirm.
  std::chrono::nanoseconds stop_timeout = std::chrono::seconds(10);
  // The clocks and sleeps: the wall clock of FetchedAt and of the signature, the loop's timer and
  // the deadlines of Stop and of its confirmation. Null: the real one.
  os::EnvPtr env;
};

// The inventory heartbeat: remembers every secret fetched in this process and reports them all
// to the inventory service from a background loop (Start) once per Interval, when a flush is
// asked for, and once more when stopped. Every method is safe to call from any thread; Start is
// meant to run once, on a task of its own.
class Client final : public API {
 public:
  // Use New.
  Client(aws::auth::CredentialsProviderPtr credentials, Config config, logging::LoggerPtr logger,
         ClientOptions options);
  // As above, with the FQDN still being looked up: when `config` leaves FQDN empty, `fqdn`'s
  // answer fills it the first time it is needed (a report, or config()).
  Client(aws::auth::CredentialsProviderPtr credentials, Config config,
         std::shared_future<std::string> fqdn, logging::LoggerPtr logger, ClientOptions options);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void FlushHeartbeat(const closer::ContextPtr& ctx) override;
  void SendHeartbeat() override;
  void Start() override;
  Error Stop() override;
  void UpdateHeartbeat(Secret secret) override;
  Result<std::optional<aws::http::Request>> TakeSignedReport() override;

  // The completed configuration; waits for New's FQDN lookup if it is still running.
  const Config& config() const;
  bool running() const { return running_.load(); }

  // One report of every fetched secret: "Failed to build heartbeat request. Error: %s",
  // "error sending request to inventory %s. err: %s" or "unexpected status code %d returned: %s"
  // when it fails.
  Error putHeartbeat(const std::vector<Secret>& secrets);
  Result<aws::http::Request> buildPutHeartbeatRequest(const std::vector<Secret>& secrets) const;
  // A copy of the table of fetched secrets, taken under its lock.
  std::vector<Secret> snapshot() const;

 private:
  void sendCancelConfirm();

  // Never changes after construction, except FQDN: filled once, under fqdn_filled_, from
  // pending_fqdn_ by config(), which every reader of FQDN goes through.
  mutable Config config_;
  mutable std::once_flag fqdn_filled_;
  mutable std::shared_future<std::string> pending_fqdn_;
  const logging::LoggerPtr logger_;
  const ClientOptions options_;
  const os::EnvPtr env_;
  const std::shared_ptr<sigV4Roundtripper> httpClient_;  // the signing transport

  mutable Mutex mutex_;
  std::unordered_map<std::string, Secret> secretsToReport_ BRIMHAVEN_GUARDED_BY(mutex_);

  std::atomic<bool> running_{false};
  // Orders Start's setting of running_ against Stop's reading of it: a Stop that finds the loop
  // not yet started marks the client stopped, and a Start that comes after it returns at once
  // (otherwise the loop would run on although its owner believes it stopped).
  Mutex start_stop_lock_;
  bool stopped_before_start_ BRIMHAVEN_GUARDED_BY(start_stop_lock_) = false;
  // Wakes the loop when a stop or flush request arrives.
  const std::shared_ptr<closer::Notifier> wake_ = std::make_shared<closer::Notifier>();
  closer::Rendezvous cancel_{wake_};
  closer::Rendezvous cancelConfirm_;
  closer::OneSlotSignal flushChan_{wake_};
};

// Builds a client whose reports are signed with `credentials` (null: the default credential
// chain). `config` (absent: production's defaults) is completed by buildConfig; when that fails
// (the environment's document cannot be loaded) the process ends with the error on standard
// error behind the date and time, status 1. `logger` null: a NoopLogger. The FQDN lookup (a
// program, and usually a name-service query) runs on a task of its own, so that construction
// does not wait for it; the first report, or config(), does.
std::shared_ptr<Client> New(aws::auth::CredentialsProviderPtr credentials,
                            std::optional<Config> config, logging::LoggerPtr logger,
                            ClientOptions options = {});
// As New, with a configuration that cannot be completed returned as the error instead of ending
// the process.
Result<std::shared_ptr<Client>> Open(aws::auth::CredentialsProviderPtr credentials,
                                     std::optional<Config> config, logging::LoggerPtr logger,
                                     ClientOptions options = {});

}  // namespace brimhaven::heartbeat
