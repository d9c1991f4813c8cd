/*
 * Gives each test a fresh manager wired to fakes, and turns a plaintext into a stored item and
 * back. A test scripts answers or failures on db before it calls the manager, then reads the
 * requests from db. StoredItem and Open use that same manager and kms, so a test can open what a
 * write sent, or answer a read with an item the manager can decrypt. Sealing in StoredItem adds to
 * the KMS generate calls that some tests count.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "logging/noop_logger.h"
#include "manager/dynamo_secret.h"
#include "manager/manager.h"
#include "tests/internal/envelope/fakes.h"
#include "tests/manager/peers.h"
#include "tests/manager/write/recording_dynamodb.h"
#include "tests/support/test_util.h"

namespace brimhaven::manager {

inline constexpr const char* kConfigUser = "arn:aws:iam::123456789012:user/config-user";

// A manager over a recording DynamoDB and an in-memory KMS, tables "t", "t_audit" and
// "t_namespaces", service "svc".
class WriteFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    manager::Config cfg;
    cfg.TableName = "t";
    cfg.ServiceName = "svc";
    cfg.ActionUser = kConfigUser;
    cfg.Logger = logging::Noop();
    ConfigTestPeer::SetPrimaryRegion(cfg, "us-west-2");
    ConfigTestPeer::SetKMSKey(cfg, {"us-west-2", testing::FakeKMS::kKeyARN});
    statter = std::make_shared<testing::RecordingStatter>();
    m = ManagerImpl::NewWithCollaborators(cfg, {statter, nullptr, nullptr, nullptr});
    // The fakes go in under the primary region set in cfg, and only now, since the loader belongs
    // to the manager.
    ManagerTestPeer::Loader(*m).SetDynamoDB("us-west-2", db);
    ManagerTestPeer::Loader(*m).SetKMS("us-west-2", kms);
  }
  void TearDown() override { (void)m->CleanUp(); }

  // The item of `plaintext` sealed for `name` by the manager, as the tables hold it.
  aws::dynamodb::AttributeMap StoredItem(const std::string& name, const std::string& plaintext,
                                         SecretClass secretClass = 2, bool crossEnv = false) {
    Secret s;
    s.Name = name;
    s.Class = secretClass;
    s.CrossEnv = crossEnv;
    s.Plaintext = ToSecureBytes(plaintext);
    // EXPECT, since a fatal gtest assertion cannot be used in a function that returns a value.
    EXPECT_OK(m->Seal(&s));
    return asDynamoSecret(s).ToItem();
  }

  // Opens an item as a read would.
  std::string Open(const aws::dynamodb::AttributeMap& item) {
    auto secret = unmarshalSecret(item);
    // Failures come back as text in angle brackets, so a comparison with the expected plaintext
    // fails and shows the reason.
    if (!secret.ok()) return "<" + secret.error().message() + ">";
    if (Error err = m->Decrypt(&*secret); !err.ok()) return "<" + err.message() + ">";
    return std::string(secret->Plaintext.begin(), secret->Plaintext.end());
  }

  static std::int64_t UpdatedAtOf(const aws::dynamodb::AttributeMap& item) {
    // The item must hold updated_at as a number.
    return std::stoll(*item.at("updated_at").GetN());
  }

  std::shared_ptr<testing::RecordingDynamoDB> db = std::make_shared<testing::RecordingDynamoDB>();
  std::shared_ptr<testing::FakeKMS> kms = std::make_shared<testing::FakeKMS>();
  std::shared_ptr<testing::RecordingStatter> statter;
  std::shared_ptr<Manager> m;
};

}  // namespace brimhaven::manager
