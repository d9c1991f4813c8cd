/*
 * Builds AWS service clients on demand and keeps them by region. A lookup takes the lock and tries
 * its client map; on a miss it asks session() for the region's session, which the DynamoDB and KMS
 * clients of one region share. A failed session is returned as an error and not stored, so the
 * next call tries again.
 */
#include "manager/client_loader.h"

#include "resource/aws_configurer.h"

namespace brimhaven::manager {

clientLoader::clientLoader(manager::Config config) : config_(std::move(config)) {}

Result<aws::client::SessionPtr> clientLoader::session(const std::string& region) {
  auto it = sessions_.find(region);
  if (it != sessions_.end()) return it->second;
  // Without an AWSConfig both stay null and are handed on that way.
  aws::auth::CredentialsProviderPtr credentials;
  aws::http::TransportPtr transport;
  if (config_.AWSConfig) {
    credentials = config_.AWSConfig->credentials;
    transport = config_.AWSConfig->http_client;
  }
  resource::AWSConfigurer configurer{region, transport};
  auto created = configurer.STSSession(credentials, {});
  if (!created.ok()) return created.error();
  sessions_.emplace(region, *created);
  return *created;
}

Result<std::shared_ptr<aws::dynamodb::API>> clientLoader::DynamoDB(const std::string& region) {
  MutexLock lock(clientLock_);
  auto it = dynamoDBs_.find(region);
  if (it != dynamoDBs_.end()) return it->second;
  auto s = session(region);
  if (!s.ok()) return s.error();
  // Typed as the interface, so that the map can hold built clients and those from SetDynamoDB
  // alike.
  std::shared_ptr<aws::dynamodb::API> client = std::make_shared<aws::dynamodb::Client>(*s);
  dynamoDBs_.emplace(region, client);
  return client;
}

Result<std::shared_ptr<aws::kms::API>> clientLoader::KMS(const std::string& region) {
  MutexLock lock(clientLock_);
  auto it = kmsClients_.find(region);
  if (it != kmsClients_.end()) return it->second;
  auto s = session(region);
  if (!s.ok()) return s.error();
  std::shared_ptr<aws::kms::API> client = std::make_shared<aws::kms::Client>(*s);
  kmsClients_.emplace(region, client);
  return client;
}

void clientLoader::SetDynamoDB(const std::string& region,
                               std::shared_ptr<aws::dynamodb::API> client) {
  MutexLock lock(clientLock_);
  // Assignment replaces a client already kept for the region, where emplace would leave the old
  // one; callers holding the old one keep it.
  dynamoDBs_[region] = std::move(client);
}

void clientLoader::SetKMS(const std::string& region, std::shared_ptr<aws::kms::API> client) {
  MutexLock lock(clientLock_);
  kmsClients_[region] = std::move(client);
}

}  // namespace brimhaven::manager
