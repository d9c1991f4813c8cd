// A listener acting as an assumed role keeps hearing updates after the role's credentials
// expire: a stack of its own issues credentials that last a few seconds, and the listener must
// renew them between polls instead of failing every poll from then on.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "manager/manager.h"
#include "resource/aws_configurer.h"
#include "tests/support/local_stack.h"
#include "tests/support/recording_logger.h"
#include "tests/support/test_util.h"

namespace brimhaven::manager {
namespace {

constexpr const char* kRole = "arn:aws:iam::000000000000:role/listen-expiry";
constexpr int kCredentialSeconds = 4;

std::string Value(const Result<std::shared_ptr<const Secret>>& s) {
  if (!s.ok()) return "<" + s.error().message() + ">";
  return *s ? std::string((*s)->Plaintext.begin(), (*s)->Plaintext.end()) : "<none>";
}

int Issued(const testing::LocalStack& stack) {
  int n = 0;
  for (const auto& r : stack.AssumedRoles()) n += r["roleArn"] == kRole;
  return n;
}

TEST(ListenExpiryTest, AnAssumedRoleIsRenewedWhileListening) {
  // Started after the program's stack: clients built from here on talk to this one.
  auto stack = testing::LocalStack::Start(std::chrono::seconds(60),
                                          {"--sts-expiry", std::to_string(kCredentialSeconds)});
  auto logger = std::make_shared<testing::RecordingLogger>();
  Config cfg;
  cfg.Environment = "local";
  cfg.ServiceName = "listen-expiry-test";
  cfg.Queue.Environment = "local";
  cfg.Logger = logger;
  cfg.AWSConfig = std::make_shared<aws::Config>(
      resource::AWSConfig(resource::DefaultConfigurer().BaseAWSCredentials(""), {kRole}));
  auto listener = Manager::New(cfg);
  Config writerCfg;
  writerCfg.Environment = "local";
  auto writer = Manager::New(writerCfg);

  const std::string name = "listen/expiry";
  auto store = [&](const std::string& value) {
    Secret s;
    s.Name = name;
    s.Plaintext = ToSecureBytes(value);
    ASSERT_OK(writer->Put(s));
  };
  store("v0");
  ASSERT_OK(listener->ListenForUpdates());
  EXPECT_EQ(Value(listener->Get(name)), "v0");

  for (int round = 1; round <= 2; ++round) {
    // Past the life of the credentials the listener holds.
    std::this_thread::sleep_for(std::chrono::seconds(kCredentialSeconds + 1));
    const std::string value = "v" + std::to_string(round);
    store(value);
    EXPECT_TRUE(testing::Eventually([&] { return Value(listener->Get(name)) == value; },
                                    std::chrono::seconds(30)))
        << "round " << round << ": " << Value(listener->Get(name));
  }
  EXPECT_GE(Issued(*stack), 3) << "the role's credentials were not renewed";
  for (const auto& line : logger->lines()) {
    EXPECT_EQ(line.find("ExpiredToken"), std::string::npos) << line;
  }
  EXPECT_OK(listener->StopListeningForUpdates());
  (void)listener->CleanUp();
  (void)writer->CleanUp();
}

}  // namespace
}  // namespace brimhaven::manager
