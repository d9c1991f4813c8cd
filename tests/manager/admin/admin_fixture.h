#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "logging/noop_logger.h"
#include "manager/dynamo_secret.h"
#include "manager/manager.h"
#include "tests/internal/envelope/fakes.h"
#include "tests/manager/admin/scripted_dynamodb.h"
#include "tests/manager/peers.h"
#include "tests/support/test_util.h"

namespace brimhaven::manager {

// A manager over a scripted DynamoDB and an in-memory KMS: tables "t", "t_namespaces" and
// "t_audit", key "alias/fake-key", provisioned capacity 3 read / 7 write.
class AdminFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    manager::Config cfg;
    cfg.TableName = "t";
    cfg.KeyID = testing::FakeKMS::kAliasName;
    cfg.ProvisionedThroughputRead = 3;
    cfg.ProvisionedThroughputWrite = 7;
    cfg.ServiceName = "svc";
    cfg.Logger = logging::Noop();
    ConfigTestPeer::SetPrimaryRegion(cfg, "us-west-2");
    ConfigTestPeer::SetKMSKey(cfg, {"us-west-2", testing::FakeKMS::kKeyARN});
    statter = std::make_shared<testing::RecordingStatter>();
    m = ManagerImpl::NewWithCollaborators(cfg, {statter, nullptr, nullptr, nullptr});
    ManagerTestPeer::Loader(*m).SetDynamoDB("us-west-2", db);
    ManagerTestPeer::Loader(*m).SetKMS("us-west-2", kms);
  }
  void TearDown() override { (void)m->CleanUp(); }

  // A stored main-table item of `name` (sealed by the manager). The sealing's own measurement
  // is dropped, so that tests see only what the operation under test records.
  aws::dynamodb::AttributeMap Item(const std::string& name) {
    Secret s;
    s.Name = name;
    s.Plaintext = ToSecureBytes("value of " + name);
    EXPECT_OK(m->Seal(&s));
    statter->Clear();
    return asDynamoSecret(s).ToItem();
  }

  std::shared_ptr<testing::ScriptedDynamoDB> db = std::make_shared<testing::ScriptedDynamoDB>();
  std::shared_ptr<testing::FakeKMS> kms = std::make_shared<testing::FakeKMS>();
  std::shared_ptr<testing::RecordingStatter> statter;
  std::shared_ptr<Manager> m;
};

}  // namespace brimhaven::manager
