#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "aws/config.h"
#include "core/export.h"
#include "core/result.h"
#include "logging/logger.h"
#include "manager/queue_config.h"
#include "resource/kms_key.h"

namespace brimhaven::manager {

class Config;
BRIMHAVEN_EXPORT Config DefaultConfig();
// The defaults of `env`: production's, with the environment's own values from its document.
// A document that cannot be read ends the process (a dated line on stderr, status 1).
BRIMHAVEN_EXPORT Config getDefaultConfigByEnvironment(const std::string& env);
// As getDefaultConfigByEnvironment, with the failure returned instead; the document's reader
// role is assumed with `documentCredentials` (null: the default credential chain).
BRIMHAVEN_EXPORT Result<Config> loadDefaultConfigByEnvironment(
    const std::string& env, const aws::auth::CredentialsProviderPtr& documentCredentials);
// How mergeConfig finds the acting user when the caller left it empty: the identity behind
// `awsConfig`'s credentials, looked up in `region` over its transport. Replaceable for tests.
using IdentityLookup =
    std::function<std::string(const std::string& region, const aws::Config& awsConfig)>;
BRIMHAVEN_EXPORT void mergeConfig(Config& provided, const Config& defConfig);
BRIMHAVEN_EXPORT void mergeConfig(Config& provided, const Config& defConfig,
                                  const IdentityLookup& lookup);

// The manager's configuration. A caller sets what it wants; construction completes the rest
// from the environment's defaults (built-in production values, or the environment's document).
class BRIMHAVEN_EXPORT Config {
 public:
  // Source of the credentials and transport of every AWS client the manager builds. Shared:
  // with a proxy URL, construction replaces the transport of this very record.
  std::shared_ptr<aws::Config> AWSConfig;
  std::string KeyID;      // KMS key id or alias of the environment (health check)
  std::string TableName;  // main secrets table
  std::int64_t ProvisionedThroughputRead = 0;
  std::int64_t ProvisionedThroughputWrite = 0;
  logging::LoggerPtr Logger;
  std::string Host;  // handed to the heartbeat
  std::string InventoryRoleARN;
  std::string CloudWatchRoleARN;
  std::string InventoryStatusURL;  // carried only; the heartbeat takes its own address
  std::chrono::nanoseconds InventoryInterval{0};  // 0 leaves the period to the heartbeat
  std::string ServiceName;
  // The update queue. Left zero (or with only WaitTimeSeconds set), it is the environment's.
  QueueConfig Queue;
  // While listening for updates, a cached record older than this is read again from the table
  // even without a broadcast: the bound of staleness when broadcasts are lost. Zero: no bound.
  std::chrono::nanoseconds CacheMaxAge{0};
  std::string InstanceID;
  std::string ActionUser;
  std::string Environment;  // empty means production
  std::string ProxyURL;     // empty: no proxy fallback transport
  std::string Pop;
  // Set by a caller that sends the reports right after its reads (CleanUp after a Get, as the
  // get command does): a Get that found its secret then fetches the credentials of the metrics
  // and inventory roles while the secret is decrypted, so that the reports do not wait for them.
  // Off, nothing is fetched before a report needs it: a caller that never sends the reports
  // never assumes those roles.
  bool PrefetchReportCredentials = false;

  // Always the environment's own; callers cannot set them.
  const std::string& PrimaryRegion() const { return primaryRegion_; }
  const resource::KMSKey& KMSKey() const { return kmsKey_; }

 private:
  friend Config DefaultConfig();
  friend Result<Config> loadDefaultConfigByEnvironment(
      const std::string& env, const aws::auth::CredentialsProviderPtr& documentCredentials);
  friend void mergeConfig(Config& provided, const Config& defConfig, const IdentityLookup& lookup);
  friend struct ConfigTestPeer;

  std::string primaryRegion_;
  resource::KMSKey kmsKey_;
};

}  // namespace brimhaven::manager
