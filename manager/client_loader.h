#pragma once

#include <map>
#include <memory>
#include <string>

#include "aws/client/session.h"
#include "aws/services/dynamodb/client.h"
#include "aws/services/kms/client.h"
#include "core/result.h"
#include "core/thread_safety.h"
#include "internal/envelope/kms_client_loader.h"
#include "manager/config.h"

namespace brimhaven::manager {

// The manager's per-region DynamoDB and KMS clients, built on first use and kept for the
// loader's life: repeated requests for one region return the same client object. Sessions take
// only the credentials and transport of the configuration's AWSConfig (read when the session is
// built), never its region. Thread-safe: one lock guards the three maps; building a client
// makes no request, so the lock is held only briefly.
class clientLoader final : public envelope::KMSClientLoader {
 public:
  explicit clientLoader(manager::Config config);

  Result<std::shared_ptr<aws::dynamodb::API>> DynamoDB(const std::string& region);
  Result<std::shared_ptr<aws::kms::API>> KMS(const std::string& region) override;

  // Installs a client for a region before first use (tests, embedders with their own clients).
  void SetDynamoDB(const std::string& region, std::shared_ptr<aws::dynamodb::API> client);
  void SetKMS(const std::string& region, std::shared_ptr<aws::kms::API> client);

  const manager::Config& Config() const { return config_; }

 private:
  Result<aws::client::SessionPtr> session(const std::string& region)
      BRIMHAVEN_REQUIRES(clientLock_);

  const manager::Config config_;
  Mutex clientLock_;
  std::map<std::string, std::shared_ptr<aws::dynamodb::API>> dynamoDBs_
      BRIMHAVEN_GUARDED_BY(clientLock_);
  std::map<std::string, std::shared_ptr<aws::kms::API>> kmsClients_
      BRIMHAVEN_GUARDED_BY(clientLock_);
  std::map<std::string, aws::client::SessionPtr> sessions_ BRIMHAVEN_GUARDED_BY(clientLock_);
};

}  // namespace brimhaven::manager
