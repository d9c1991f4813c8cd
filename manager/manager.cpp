#include "manager/manager_impl.h"

#include <openssl/crypto.h>

#include "aws/services/cloudwatch/client.h"
#include "aws/services/sns/client.h"
#include "aws/services/sqs/client.h"
#include "core/format.h"
#include "core/thread_safety.h"
#include "core/uuid.h"
#include "internal/envelope/envelope.h"
#include "internal/stat/client.h"
#include "inventory/heartbeat/client.h"
#include "manager/proxy_transport.h"
#include "manager/table_naming_dynamodb.h"
#include "manager/table_requests.h"
#include "manager/unavailable_queue.h"
#include "manager/update_listener.h"
#include "queue/queue.h"
#include "resource/aws_configurer.h"
#include "resource/environment.h"
#include "resource/unloadable_environment.h"

namespace brimhaven::manager {

namespace {

// A program may exit while the heartbeat loop or the metrics flusher is still sending (CleanUp
// does not wait for the last flush, and most commands never call it). By default OpenSSL frees
// its global state from an exit handler, and a request signed or encrypted on such a thread at
// that moment crashes the exiting process. Telling OpenSSL not to register that handler keeps
// its state valid until the process is gone; this runs before main, ahead of any other OpenSSL
// initialisation (the HTTP transport's included), which is what makes the setting stick.
[[maybe_unused]] const bool kOpenSSLOutlivesExit =
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

constexpr const char* kMetricsNamespace = "Brimhaven";
constexpr const char* kManagerVersion = "1.0";
}  // namespace

std::shared_ptr<Manager> Manager::New(manager::Config config) {
  return NewWithProxyStatter(std::move(config), nullptr);
}

std::shared_ptr<Manager> Manager::NewWithProxyStatter(manager::Config config,
                                                      ProxyStatterPtr statter) {
  auto opened = OpenWithProxyStatter(std::move(config), std::move(statter));
  if (!opened.ok()) resource::ExitUnloadableEnvironment(opened.error());
  return *std::move(opened);
}

Result<std::shared_ptr<Manager>> Manager::Open(manager::Config config) {
  return OpenWithProxyStatter(std::move(config), nullptr);
}

Result<std::shared_ptr<Manager>> Manager::OpenWithProxyStatter(manager::Config config,
                                                               ProxyStatterPtr statter) {
  manager::Config cfg = std::move(config);
  // Every document construction needs is read first, before anything is built or changed, so
  // that a failure leaves nothing behind: the manager's environment, and the queue's when its
  // configuration names another one. Once read they are in the process's cache, where the
  // queue's and the heartbeat's defaults find them.
  aws::auth::CredentialsProviderPtr documentCredentials =
      cfg.AWSConfig ? cfg.AWSConfig->credentials : nullptr;
  auto defaults = loadDefaultConfigByEnvironment(cfg.Environment, documentCredentials);
  if (!defaults.ok()) return defaults.error();
  if (!cfg.Queue.Environment.empty() && cfg.Queue.Environment != cfg.Environment) {
    auto queueDocument =
        resource::GetConfigForEnvironment(cfg.Queue.Environment, documentCredentials);
    if (!queueDocument.ok()) return queueDocument.error();
  }
  // The instance id that completion would make, made here so that a missing random source is an
  // error rather than the end of the process.
  if (cfg.InstanceID.empty()) {
    auto id = brimhaven::NewUUID();
    if (!id.ok()) return Wrapf(id.error(), "manager: %s", id.error().message());
    cfg.InstanceID = *std::move(id);
  }
  mergeConfig(cfg, *defaults);

  // From here on, with a proxy URL, every AWS client built from cfg.AWSConfig sends through the
  // proxy fallback transport; the identity lookup and environment documents above went direct.
  UseProxyFallbackTransport(cfg, std::move(statter));

  auto closer = std::make_shared<closer::Closer>();

  // Metrics are written as the environment's CloudWatch role (as the caller when it is empty).
  resource::AWSConfigurer configurer{cfg.PrimaryRegion(),
                                     cfg.AWSConfig ? cfg.AWSConfig->http_client : nullptr};
  aws::auth::CredentialsProviderPtr baseCredentials =
      cfg.AWSConfig ? cfg.AWSConfig->credentials : nullptr;
  std::vector<aws::auth::CredentialsProviderPtr> reportCredentials;
  stat::ClientOptions metrics;
  metrics.Namespace = kMetricsNamespace;
  if (auto session = configurer.STSSession(baseCredentials, {cfg.CloudWatchRoleARN});
      session.ok()) {
    metrics.CloudWatch = std::make_shared<aws::cloudwatch::Client>(*session);
    reportCredentials.push_back((*session)->config().credentials);
  }
  metrics.Logger = cfg.Logger;
  metrics.Closer = closer;

  Collaborators collaborators;
  collaborators.statter = std::make_shared<stat::Client>(std::move(metrics));
  // The update queue acts as the caller (no role) in the primary region.
  if (auto session = configurer.STSSession(baseCredentials, {}); session.ok()) {
    queue::QueueTemplate queueTemplate;
    queueTemplate.SQS = std::make_shared<aws::sqs::Client>(*session);
    queueTemplate.PollSQS =
        std::make_shared<aws::sqs::Client>(*session, aws::sqs::ClientOptions{.max_attempts = 1});
    queueTemplate.SNS = std::make_shared<aws::sns::Client>(*session);
    queueTemplate.Config = cfg.Queue;
    queueTemplate.Logger = cfg.Logger;
    auto queue = queue::Queue::Open(std::move(queueTemplate));
    if (!queue.ok()) return queue.error();
    collaborators.queue = *std::move(queue);
  } else {
    collaborators.queue = std::make_shared<UnavailableQueue>(session.error());
  }
  // Reports are signed as the environment's inventory role; the heartbeat fills its address,
  // FQDN and region from its own defaults, and sends over its own transport, never through a
  // proxy.
  heartbeat::Config inventory;
  inventory.Interval = cfg.InventoryInterval;
  inventory.Service = cfg.ServiceName;
  inventory.Host = cfg.Host;
  inventory.InstanceID = cfg.InstanceID;
  inventory.ManagerVersion = kManagerVersion;
  inventory.Environment = cfg.Environment;
  aws::auth::CredentialsProviderPtr inventoryCredentials =
      configurer.AWSCredentials(baseCredentials, {cfg.InventoryRoleARN});
  reportCredentials.push_back(inventoryCredentials);
  auto inventoryClient = heartbeat::Open(inventoryCredentials, inventory, cfg.Logger);
  if (!inventoryClient.ok()) return inventoryClient.error();
  collaborators.inventoryClient = *std::move(inventoryClient);
  auto m = ManagerImpl::assemble(std::move(cfg), std::move(closer), std::move(collaborators));
  m->report_credentials_ = std::move(reportCredentials);
  return std::shared_ptr<Manager>(std::move(m));
}

std::shared_ptr<ManagerImpl> ManagerImpl::NewWithCollaborators(manager::Config completedConfig,
                                                               Collaborators collaborators) {
  return assemble(std::move(completedConfig), std::make_shared<closer::Closer>(),
                  std::move(collaborators));
}

std::shared_ptr<ManagerImpl> ManagerImpl::assemble(manager::Config cfg,
                                                   std::shared_ptr<closer::Closer> closer,
                                                   Collaborators collaborators) {
  std::shared_ptr<ManagerImpl> m(new ManagerImpl());
  m->clientLoader_ = std::make_shared<manager::clientLoader>(cfg);
  m->closer_ = std::move(closer);
  m->statter_ = std::move(collaborators.statter);
  m->enveloper_ = std::move(collaborators.enveloper);
  if (!m->enveloper_) {
    m->enveloper_ = std::make_shared<envelope::Envelope>(
        m->clientLoader_, cfg.KMSKey().Region, cfg.KMSKey().KeyARN, cfg.Logger, m->statter_);
  }
  m->inventoryClient_ = std::move(collaborators.inventoryClient);
  UpdateListenerOptions listening;
  listening.queue = std::move(collaborators.queue);
  listening.logger = cfg.Logger;
  listening.cache.maxAge = cfg.CacheMaxAge;
  m->listener_ = UpdateListener::New(std::move(listening));
  m->logger_ = cfg.Logger;
  m->config_ = std::move(cfg);
  m->StartHeartbeat();
  return m;
}

Manager::~Manager() = default;

ManagerImpl::~ManagerImpl() {
  // A prefetch ends with its request, within the transport's time limits.
  for (auto& prefetch : prefetch_threads_) prefetch.join();
  // Its thread must not outlive the manager's members it reaches through the callbacks.
  listener_->Close();
  MutexLock lock(heartbeat_lock_);
  // Without CleanUp the loop is still running: the process takes it over. The thread owns the
  // heartbeat client, so nothing it uses goes away under it.
  if (heartbeat_thread_.joinable()) heartbeat_thread_.detach();
}

void ManagerImpl::StartHeartbeat() {
  if (!inventoryClient_) return;
  MutexLock lock(heartbeat_lock_);
  heartbeat_thread_ = std::thread([client = inventoryClient_] { client->Start(); });
}

void ManagerImpl::StartPrefetchingReportCredentials() {
  std::call_once(report_credentials_prefetched_, [this] {
    for (const auto& credentials : report_credentials_) {
      if (!credentials) continue;
      prefetch_threads_.emplace_back(
          [credentials] { (void)credentials->Retrieve(closer::Background()); });
    }
  });
}

// ---- table names ----

std::string ManagerImpl::TableName() const { return config_.TableName; }
std::string ManagerImpl::AuditTableName() const {
  return RequestTarget::From(config_).AuditTableName();
}
std::string ManagerImpl::NamespaceTableName() const {
  return RequestTarget::From(config_).NamespaceTableName();
}

// ---- clients ----

Result<std::shared_ptr<aws::dynamodb::API>> ManagerImpl::dynamoDB() {
  auto db = clientLoader_->DynamoDB(config_.PrimaryRegion());
  if (!db.ok()) return db.error();
  return NameMissingTables(std::move(*db));
}

Result<std::shared_ptr<aws::kms::API>> ManagerImpl::kms() {
  return clientLoader_->KMS(config_.PrimaryRegion());
}

// ---- lifecycle ----

Error ManagerImpl::CleanUp() {
  if (Error err = closer_->Close(); !err.ok()) {
    logger_->Errorf("error closing manager: %s", {err});
  }
  if (inventoryClient_) {
    Error err = inventoryClient_->Stop();
    if (!err.ok()) logger_->Debugf("error stopping inventory client: %s", {err});
    MutexLock lock(heartbeat_lock_);
    if (heartbeat_thread_.joinable()) {
      // A confirmed stop means the loop is returning; otherwise it may still be stuck in a
      // report, and nobody waits for it.
      if (err.ok()) {
        heartbeat_thread_.join();
      } else {
        heartbeat_thread_.detach();
      }
    }
  }
  return Error();
}

Result<std::optional<aws::http::Request>> ManagerImpl::CleanUpHandingOffReport() {
  // The metrics' last flush gets under way first, while the report is signed.
  if (Error err = closer_->Close(); !err.ok()) {
    logger_->Errorf("error closing manager: %s", {err});
  }
  Result<std::optional<aws::http::Request>> report = std::optional<aws::http::Request>();
  if (inventoryClient_) report = inventoryClient_->TakeSignedReport();
  (void)CleanUp();
  return report;
}

void ManagerImpl::FlushHeartbeat(const closer::ContextPtr& ctx) {
  if (inventoryClient_) inventoryClient_->FlushHeartbeat(ctx);
}

Error ManagerImpl::cleanUpSecretColumns(const closer::ContextPtr& ctx,
                                        const std::string& secretName) {
  auto db = dynamoDB();
  if (!db.ok()) return db.error();
  auto input = inputForCleanUpSecretColumns(RequestTarget::From(config_), secretName);
  // Never on an item a delete removed since the write: the update would recreate it holding
  // only its name. Nothing there is nothing to clean.
  RequireExists(input);
  Error err = (*db)->UpdateItem(input, ctx).error();
  return IsConditionFailed(err) ? Error() : err;
}

// ---- metrics ----

Error ManagerImpl::measured(std::string_view name,
                            const std::vector<statiface::Dimension>& dimensions,
                            const std::function<Error()>& op) {
  if (!statter_) return op();
  return statter_->WithMeasuredResult(name, dimensions, op);
}

}  // namespace brimhaven::manager
