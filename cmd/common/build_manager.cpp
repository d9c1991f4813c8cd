#include "cmd/common/build_manager.h"

#include <algorithm>
#include <future>
#include <thread>

#include "aws/client/session.h"
#include "aws/http/http_transport.h"
#include "cmd/common/listening_flags.h"
#include "logging/stream_logger.h"
#include "manager/credentials.h"
#include "manager/manager.h"
#include "resource/aws_configurer.h"
#include "resource/disk_cache.h"
#include "resource/environment.h"
#include "resource/environment_disk_cache.h"

namespace brimhaven::cli {

namespace {

void Preconnect(const aws::http::TransportPtr& transport, const std::string& url) {
  if (auto parsed = aws::http::Url::Parse(url); parsed.ok()) {
    aws::http::Preconnect(transport, *parsed);
  }
}

// Opens connections to the hosts the command talks to, TCP and TLS, all at once, before its first
// request, so that no request on the way waits for a connection or a handshake of its own
// (nothing is sent ahead; a request that comes first waits for its host's connection).
// S3 is only opened on a configured endpoint: on AWS the document's bucket has a host of its own.
// STS is opened once per request that goes there at the same moment: the identity lookup beside
// the document reader's role, and later the two report roles fetched together while the secret is
// decrypted (idle connections stay in the pool for the next request to the host).
// DynamoDB and KMS are opened once per read sent at once (`parallelReads`, at least one): each
// read in flight holds a connection to both, and a read that found none ready would do its own
// handshake on its way.
void PreconnectServices(const aws::Config& config, bool readsDocument, bool reportsFollowRead,
                        std::size_t parallelReads) {
  auto session = aws::client::Session::New(config);
  if (!session.ok()) return;
  const aws::http::TransportPtr& transport = (*session)->config().http_client;
  for (std::string_view service : {"sts", "dynamodb", "kms", "monitoring", "s3"}) {
    auto endpoint = (*session)->EndpointFor(service);
    if (!endpoint.ok()) continue;
    if (service == "s3" && (!readsDocument || !endpoint->configured)) continue;
    std::size_t connections = 1;
    if (service == "sts" && (readsDocument || reportsFollowRead)) connections = 2;
    if (service == "dynamodb" || service == "kms")
      connections = std::max<std::size_t>(parallelReads, 1);
    for (std::size_t i = 0; i < connections; ++i) Preconnect(transport, endpoint->url);
  }
}

bool IsProduction(const std::string& environment) {
  return environment.empty() || environment == "production";
}

}  // namespace

std::shared_ptr<manager::Manager> BuildManager(const Options& options, bool reportsFollowRead) {
  return BuildManager(options, ManagerUse{reportsFollowRead, false}, nullptr);
}

std::shared_ptr<manager::Manager> BuildManager(const Options& options, const ManagerUse& use,
                                               resource::LoadedConfig* document) {
  manager::Config config = BuildManagerConfig(options, "brimhaven-cli", use, document);
  return manager::Manager::New(std::move(config));
}

manager::Config BuildManagerConfig(const Options& options, std::string serviceName,
                                   bool reportsFollowRead) {
  return BuildManagerConfig(options, std::move(serviceName), ManagerUse{reportsFollowRead, false},
                            nullptr);
}

manager::Config BuildManagerConfig(const Options& options, std::string serviceName,
                                   const ManagerUse& use, resource::LoadedConfig* document) {
  // The library's own credential builders, so that an embedder's profile and role behave as
  // these flags do.
  aws::auth::CredentialsProviderPtr base = manager::ProfileCredentials(options.profile);

  manager::Config config;
  config.AWSConfig = manager::NewAWSConfig(manager::AssumeRoleCredentials(base, options.roleARN));
  config.ServiceName = std::move(serviceName);
  config.Environment = options.environment;
  config.PrefetchReportCredentials = use.reportsFollowRead;
  // Checked by the commands that take them before they build a manager.
  if (auto listening = ReadListeningFlags(options); listening.ok()) {
    config.Queue.WaitTimeSeconds = listening->waitTimeSeconds;
    config.CacheMaxAge = listening->maxAge;
  }
  PreconnectServices(*config.AWSConfig, !IsProduction(options.environment), use.reportsFollowRead,
                     use.parallelReads);

  // The identity lookup and the reading of the environment's document are independent (the
  // document is read as its own reader role, whoever the caller is), so they run at the same
  // time: the lookup on a task of its own, the document here. The document lands in the
  // process's cache, where manager construction finds it, so no request is sent twice; production
  // has no document to read. A document that cannot be read ends the process as construction
  // would, once the lookup is done.
  auto lookup = [base] {
    // The acting user is who holds the base credentials, also when acting as a role.
    return manager::CallerIdentityARN(base);
  };
  std::future<std::string> identity;
  if (use.readsOnly) {
    // Sent, and its answer dropped: nothing a read does records the acting user. The thread
    // owns what it uses, so the process may end before it does.
    std::thread(lookup).detach();
    config.ActionUser = resource::kUnknownUserArn;
  } else {
    identity = std::async(std::launch::async, lookup);
  }
  // The document is read with the command's own credentials (the profile, and the role when one
  // is given), as the library's Open reads it: a user who names a profile means it for every
  // request, and may have no default credentials at all.
  resource::DiskCacheOptions disk;
  if (use.readsOnly && !options.noCache) {
    disk.dir = resource::DefaultCacheDir();
    disk.source_name = "profile " + options.profile + " role " + options.roleARN;
  }
  auto loaded =
      resource::LoadConfigForEnvironment(options.environment, config.AWSConfig->credentials, disk);
  if (loaded.ok()) {
    if (!use.handsOffReport) {
      Preconnect(aws::http::DefaultTransport(), loaded->config.InventoryStatusURL);
    }
    if (document) *document = *loaded;
  }
  if (identity.valid()) config.ActionUser = identity.get();
  if (!loaded.ok()) logging::ProcessLogger::Fatal({loaded.error()});
  return config;
}

bool ForgetStaleDocument(const Options& options, const resource::LoadedConfig& document,
                         const Error& error) {
  if (!document.fromDisk || !resource::MayMeanStaleConfig(error)) return false;
  resource::ForgetConfigForEnvironment(options.environment, document);
  return true;
}

}  // namespace brimhaven::cli
