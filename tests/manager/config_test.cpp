/*
 * Checks the built-in default configuration and the way mergeConfig fills a caller's Config from a
 * set of defaults. The merge tests mostly start from Defaults(), whose table, key alias and KMS
 * key differ from production, so a value taken from the wrong source shows up. A LookupRecorder
 * takes the place of the identity call and notes the region passed to it, which lets a test tell
 * whether the merge asked for the user and with which region.
 */
#include "manager/config.h"

#include <gtest/gtest.h>

#include <regex>

#include "logging/noop_logger.h"
#include "tests/manager/peers.h"
#include "tests/support/test_util.h"

namespace brimhaven::manager {
namespace {

// Defaults as a non-production environment's document would give them.
Config Defaults() {
  // Only the three settings below are changed. The merge tests count on the rest staying as
  // DefaultConfig gives it, such as a throughput of 1 and us-west-2 as the primary region.
  Config d = DefaultConfig();
  d.TableName = "brimhaven-staging";
  d.KeyID = "alias/brimhaven-staging";
  ConfigTestPeer::SetKMSKey(d, {"us-west-2", "arn:aws:kms:us-west-2:1:key/staging"});
  return d;
}

// The function from Lookup() holds a pointer to the recorder, so the recorder must outlive the
// merge. An empty `regions` afterwards means that no lookup was made.
struct LookupRecorder {
  std::vector<std::string> regions;
  IdentityLookup Lookup() {
    return [this](const std::string& region, const aws::Config&) {
      regions.push_back(region);
      return std::string("arn:aws:iam::1:user/me");
    };
  }
};

TEST(DefaultConfigTest, ProductionValues) {
  Config d = DefaultConfig();
  EXPECT_EQ(d.TableName, "brimhaven-production");
  EXPECT_EQ(d.KeyID, "alias/brimhaven-production");
  EXPECT_EQ(d.ProvisionedThroughputRead, 1);
  EXPECT_EQ(d.ProvisionedThroughputWrite, 1);
  EXPECT_NE(d.Logger, nullptr);
  EXPECT_NE(d.AWSConfig, nullptr);
  EXPECT_EQ(d.AWSConfig->region, "us-west-2");
  EXPECT_EQ(d.Environment, "production");
  EXPECT_EQ(d.PrimaryRegion(), "us-west-2");
  EXPECT_EQ(d.KMSKey().Region, "us-west-2");
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves account
  // and key open.
  EXPECT_EQ(d.KMSKey().KeyARN.rfind("arn:aws:kms:us-west-2:", 0), 0u);
  EXPECT_NE(d.InventoryRoleARN.find("inventory-gateway-execute-api-invoke-production"),
            std::string::npos);
  EXPECT_NE(d.CloudWatchRoleARN.find("brimhaven-cloudwatch-metrics-production"), std::string::npos);
  // Comparing whole objects also checks that no queue field besides these two is set.
  QueueConfig q;
  q.Environment = "production";
  q.QueueNamePrefix = "brimhaven";
  EXPECT_EQ(d.Queue, q);
  EXPECT_TRUE(d.InstanceID.empty());
  EXPECT_TRUE(d.ActionUser.empty());

  // An empty environment name falls back to the production values.
  Config empty = getDefaultConfigByEnvironment("");
  EXPECT_EQ(empty.TableName, d.TableName);
  EXPECT_EQ(empty.KMSKey(), d.KMSKey());
  EXPECT_EQ(getDefaultConfigByEnvironment("production").Queue, q);
}

TEST(MergeConfigTest, EmptyConfigTakesEveryDefault) {
  Config defaults = Defaults();
  Config c;
  LookupRecorder lookup;
  mergeConfig(c, defaults, lookup.Lookup());
  EXPECT_EQ(c.TableName, "brimhaven-staging");
  EXPECT_EQ(c.KeyID, "alias/brimhaven-staging");
  EXPECT_EQ(c.ProvisionedThroughputRead, 1);
  EXPECT_EQ(c.ProvisionedThroughputWrite, 1);
  EXPECT_EQ(c.Logger, defaults.Logger);
  EXPECT_EQ(c.AWSConfig, defaults.AWSConfig) << "shared, not copied";
  EXPECT_EQ(c.InventoryRoleARN, defaults.InventoryRoleARN);
  EXPECT_EQ(c.CloudWatchRoleARN, defaults.CloudWatchRoleARN);
  EXPECT_EQ(c.Queue, defaults.Queue);
  EXPECT_EQ(c.KMSKey(), defaults.KMSKey());
  EXPECT_EQ(c.PrimaryRegion(), "us-west-2");
  EXPECT_EQ(c.ActionUser, "arn:aws:iam::1:user/me");
  // The identity is looked up in the caller's own region, before it is replaced.
  EXPECT_EQ(lookup.regions, std::vector<std::string>{""});
  // The pattern is that of a random (version 4) UUID: the third group starts with 4, the fourth
  // with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(
      c.InstanceID,
      std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << c.InstanceID;
  EXPECT_TRUE(c.Environment.empty()) << "never completed";

  // A second merge from the same defaults must generate an id of its own.
  Config other;
  mergeConfig(other, defaults, lookup.Lookup());
  EXPECT_NE(other.InstanceID, c.InstanceID);
}

TEST(MergeConfigTest, CallerValuesWinExceptKeyAndRegion) {
  Config defaults = Defaults();
  Config c;
  c.TableName = "mine";
  c.KeyID = "alias/mine";
  c.InventoryRoleARN = "arn:inv";
  c.CloudWatchRoleARN = "arn:cw";
  // Read is set and Write is left alone, so the merge must keep the 7 and fill in 1 for the other.
  c.ProvisionedThroughputRead = 7;
  c.InstanceID = "id-1";
  c.ActionUser = "someone";
  c.AWSConfig = std::make_shared<aws::Config>();
  c.Queue.QueueURL = "http://127.0.0.1/q";
  ConfigTestPeer::SetPrimaryRegion(c, "eu-west-1");
  ConfigTestPeer::SetKMSKey(c, {"eu-west-1", "arn:mine"});
  // Kept for comparing pointers after the merge, which must leave the caller's object in place.
  auto awsConfig = c.AWSConfig;
  LookupRecorder lookup;
  mergeConfig(c, defaults, lookup.Lookup());
  EXPECT_EQ(c.TableName, "mine");
  EXPECT_EQ(c.KeyID, "alias/mine");
  EXPECT_EQ(c.InventoryRoleARN, "arn:inv");
  EXPECT_EQ(c.CloudWatchRoleARN, "arn:cw");
  EXPECT_EQ(c.ProvisionedThroughputRead, 7);
  EXPECT_EQ(c.ProvisionedThroughputWrite, 1);
  EXPECT_EQ(c.InstanceID, "id-1");
  EXPECT_EQ(c.ActionUser, "someone");
  // ActionUser was already set, so there was nothing to look up.
  EXPECT_TRUE(lookup.regions.empty());
  EXPECT_EQ(c.AWSConfig, awsConfig);
  // A queue configuration with any field set is kept as it is, without completion.
  QueueConfig q;
  q.QueueURL = "http://127.0.0.1/q";
  EXPECT_EQ(c.Queue, q);
  EXPECT_EQ(c.KMSKey(), defaults.KMSKey());
  EXPECT_EQ(c.PrimaryRegion(), "us-west-2");
}

TEST(MergeConfigTest, ConfigFromDefaultConfigLooksUpInItsRegion) {
  // This Config already names us-west-2 before the merge, unlike the empty one above, whose lookup
  // got an empty region.
  Config c = DefaultConfig();
  LookupRecorder lookup;
  mergeConfig(c, Defaults(), lookup.Lookup());
  EXPECT_EQ(lookup.regions, std::vector<std::string>{"us-west-2"});
}

}  // namespace
}  // namespace brimhaven::manager
