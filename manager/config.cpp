/*
 * Assembles the manager's configuration in layers: production values first, then the values of
 * another environment's document, then the caller's own settings. DefaultConfig makes the base and
 * loadDefaultConfigByEnvironment lays a document over it. mergeConfig then fills what the caller
 * left empty, except the primary region and the KMS key, which it takes from the defaults in every
 * case.
 */
#include "manager/config.h"

#include "logging/noop_logger.h"
#include "manager/uuid.h"
#include "resource/aws_configurer.h"
#include "resource/environment.h"
#include "resource/unloadable_environment.h"

namespace brimhaven::manager {

namespace {

constexpr const char* kProduction = "production";
constexpr const char* kQueueNamePrefix = "brimhaven";

// The lookup behind the two-argument mergeConfig. Only the transport and credentials of
// `awsConfig` are used; the region is the argument's.
std::string LookUpIdentity(const std::string& region, const aws::Config& awsConfig) {
  resource::AWSConfigurer configurer{region, awsConfig.http_client};
  return configurer.GetAWSIdentity(awsConfig.credentials, {});
}

}  // namespace

Config DefaultConfig() {
  resource::Config doc = resource::ConfigForEnvironmentOrExit(kProduction);
  Config c;
  c.AWSConfig = std::make_shared<aws::Config>(resource::AWSConfig(nullptr, {}));
  c.KeyID = doc.KMSKeyID;
  c.TableName = doc.TableName;
  c.ProvisionedThroughputRead = 1;
  c.ProvisionedThroughputWrite = 1;
  c.Logger = std::make_shared<logging::NoopLogger>();
  c.InventoryRoleARN = doc.InventoryRoleARN;
  c.CloudWatchRoleARN = doc.CloudwatchRoleArn;
  c.Queue.Environment = kProduction;
  c.Queue.QueueNamePrefix = kQueueNamePrefix;
  c.Environment = kProduction;
  c.primaryRegion_ = doc.AwsRegion;
  c.kmsKey_ = doc.KMSKey;
  return c;
}

Config getDefaultConfigByEnvironment(const std::string& env) {
  auto defaults = loadDefaultConfigByEnvironment(env, nullptr);
  // Does not return, so the dereference below only ever sees a loaded configuration.
  if (!defaults.ok()) resource::ExitUnloadableEnvironment(defaults.error());
  return *std::move(defaults);
}

Result<Config> loadDefaultConfigByEnvironment(
    const std::string& env, const aws::auth::CredentialsProviderPtr& documentCredentials) {
  Config c = DefaultConfig();
  // Production needs no further document, so `documentCredentials` goes unused here.
  if (env.empty() || env == kProduction) return c;
  auto document = resource::GetConfigForEnvironment(env, documentCredentials);
  if (!document.ok()) return document.error();
  const resource::Config& doc = *document;
  c.InventoryRoleARN = doc.InventoryRoleARN;
  c.CloudWatchRoleARN = doc.CloudwatchRoleArn;
  c.KeyID = doc.KMSKeyID;
  c.TableName = doc.TableName;
  c.Logger = std::make_shared<logging::NoopLogger>();
  // Starts from an empty queue so that no production queue setting carries over.
  c.Queue = QueueConfig{};
  c.Queue.Environment = env;
  c.Queue.QueueNamePrefix = kQueueNamePrefix;
  c.kmsKey_ = doc.KMSKey;
  // The region, the AWS configuration and Environment stay production's: the document's own
  // aws_region is not used.
  return c;
}

void mergeConfig(Config& provided, const Config& defConfig) {
  mergeConfig(provided, defConfig, LookUpIdentity);
}

void mergeConfig(Config& provided, const Config& defConfig, const IdentityLookup& lookup) {
  // Zero counts as unset, so a caller cannot ask for zero throughput: with DefaultConfig's values
  // it becomes 1.
  if (provided.ProvisionedThroughputRead == 0) {
    provided.ProvisionedThroughputRead = defConfig.ProvisionedThroughputRead;
  }
  if (provided.ProvisionedThroughputWrite == 0) {
    provided.ProvisionedThroughputWrite = defConfig.ProvisionedThroughputWrite;
  }
  if (!provided.Logger) provided.Logger = defConfig.Logger;
  if (provided.InventoryRoleARN.empty()) provided.InventoryRoleARN = defConfig.InventoryRoleARN;
  if (provided.CloudWatchRoleARN.empty()) provided.CloudWatchRoleARN = defConfig.CloudWatchRoleARN;
  // Generated rather than taken from the defaults: two configurations merged without an id get
  // different ones.
  if (provided.InstanceID.empty()) provided.InstanceID = NewUUID();
  if (provided.KeyID.empty()) provided.KeyID = defConfig.KeyID;
  if (provided.TableName.empty()) provided.TableName = defConfig.TableName;
  // Shares the defaults' record instead of copying it. This has to come before the ActionUser
  // lookup, which uses the credentials found here.
  if (!provided.AWSConfig) provided.AWSConfig = defConfig.AWSConfig;
  if (provided.ActionUser.empty()) {
    // The caller's own region, read before it is replaced below: empty unless the record came
    // from DefaultConfig, in which case the AWS layer takes the region from the environment.
    aws::Config awsConfig = provided.AWSConfig ? *provided.AWSConfig : aws::Config{};
    provided.ActionUser = lookup(provided.primaryRegion_, awsConfig);
  }
  // The receive wait alone is no queue configuration of its own: the environment's is kept
  // (its topic above all), with the caller's wait.
  QueueConfig withoutWait = provided.Queue;
  // With only a wait of 20 set, the copy becomes zero and the caller gets the default queue with
  // wait 20. A queue with any other field set is kept whole, and none of its gaps are filled. An
  // entirely empty queue also passes, and its wait of 0 replaces the default's.
  withoutWait.WaitTimeSeconds = 0;
  if (withoutWait.IsZero()) {
    const std::int64_t wait = provided.Queue.WaitTimeSeconds;
    provided.Queue = defConfig.Queue;
    provided.Queue.WaitTimeSeconds = wait;
  }
  // Unconditional, so a record that began as DefaultConfig does not keep production's key when it
  // is merged with another environment's defaults.
  provided.kmsKey_ = defConfig.kmsKey_;
  provided.primaryRegion_ = defConfig.primaryRegion_;
}

}  // namespace brimhaven::manager
