/*
 * Checks the settings record of an environment from its two sources: the built-in production
 * values and the JSON document decoded for an environment. The production tests compare each field
 * with text assembled from the deployment constants, then show that lookups hand out independent
 * copies and bypass the cache. The decoding tests feed documents to DecodeConfig and compare the
 * whole record or part of the error text. They cover a full document, the tolerated deviations and
 * the rejected ones.
 */
#include "resource/config.h"

#include <gtest/gtest.h>

#include <functional>

#include "resource/deployment.h"
#include "resource/environment.h"
#include "tests/support/test_util.h"

namespace brimhaven::resource {
namespace {

// The account and key numbers come from the deployment constants, while the names around them are
// spelled out here, so a renamed role or table fails the test.
TEST(ProductionConfigTest, BuiltFromTheDeploymentSettings) {
  Config config = ProductionConfig();
  const std::string account(deployment::kProductionAccountID);
  EXPECT_EQ(config.Environment, "production");
  EXPECT_EQ(config.AwsRegion, "us-west-2");
  EXPECT_EQ(config.TableName, "brimhaven-production");
  EXPECT_EQ(config.KMSKeyID, "alias/brimhaven-production");
  EXPECT_EQ(config.RoleArn, "arn:aws:iam::" + account + ":role/brimhaven-apiserver-production");
  EXPECT_EQ(config.TopicArn, "arn:aws:sns:us-west-2:" + account + ":brimhaven-production");
  EXPECT_EQ(config.AuxPolicyArn, "arn:aws:iam::" + account +
                                     ":policy/brimhaven/production/aux_policy/"
                                     "brimhaven-agent-production-aux");
  EXPECT_EQ(config.RWAuxPolicyArn, "arn:aws:iam::" + account +
                                       ":policy/brimhaven/production/aux_policy/"
                                       "brimhaven-agent-production-rw-aux");
  EXPECT_EQ(config.AccountID, account);
  // The inventory role lives in a different account constant from the other roles.
  EXPECT_EQ(config.InventoryRoleARN,
            "arn:aws:iam::" + std::string(deployment::kInventoryAccountID) +
                ":role/inventory-gateway-execute-api-invoke-production");
  EXPECT_EQ(config.InventoryStatusURL, std::string(deployment::kInventoryEndpoint) + "/production");
  EXPECT_EQ(config.BrimhavenTableArn,
            "arn:aws:dynamodb:us-west-2:" + account + ":table/brimhaven-production");
  // The related tables add a suffix to the main table's name: "_audit", "_namespaces" and
  // "_role_owners".
  EXPECT_EQ(config.BrimhavenAuditTableArn,
            "arn:aws:dynamodb:us-west-2:" + account + ":table/brimhaven-production_audit");
  EXPECT_EQ(config.NamespaceTableArn,
            "arn:aws:dynamodb:us-west-2:" + account + ":table/brimhaven-production_namespaces");
  // A plain table name, where the audit and namespace tables are given as ARNs.
  EXPECT_EQ(config.RoleOwnerTableName, "brimhaven-production_role_owners");
  EXPECT_EQ(config.CloudwatchRoleArn, "arn:aws:iam::" + account +
                                          ":role/brimhaven/aux/"
                                          "brimhaven-cloudwatch-metrics-production");
  // Production has no value for these two, and they must be empty instead of holding a partly
  // built ARN.
  EXPECT_EQ(config.InventoryAdminRoleARN, "");
  EXPECT_EQ(config.AgentTestingRoleArn, "");
  EXPECT_EQ(config.KMSKey.Region, "us-west-2");
  EXPECT_EQ(config.KMSKey.KeyARN, "arn:aws:kms:us-west-2:" + account + ":key/" +
                                      std::string(deployment::kProductionKMSKeyID));
}

TEST(ProductionConfigTest, EmptyNameAndProductionGiveFreshEqualRecordsWithoutRequests) {
  // An empty environment name means production.
  auto empty = GetConfigForEnvironment("");
  auto production = GetConfigForEnvironment("production");
  ASSERT_OK(empty);
  ASSERT_OK(production);
  EXPECT_EQ(*empty, *production);
  EXPECT_EQ(*empty, ProductionConfig());
  // Production is never cached: a caller changing its copy changes nobody else's.
  empty->TableName = "changed";
  EXPECT_EQ(GetConfigForEnvironment("production")->TableName, "brimhaven-production");
  // Checked after several lookups, so none of them can have stored the record.
  EXPECT_FALSE(loadCacheConfig("production").has_value());
}

TEST(DecodeConfigTest, EveryKeyOfTheDocument) {
  // Apart from the region, which occurs twice, the values all differ, so two keys written to each
  // other's fields would be noticed.
  auto config = DecodeConfig(R"({
    "environment": "staging", "aws_region": "eu-west-1", "table_name": "t", "key_id": "k",
    "role_arn": "r", "topic_arn": "tp", "aux_policy_arn": "a", "rw_aux_policy_arn": "rw",
    "account_id": "1", "inventory_role_arn": "ir", "inventory_status_url": "http://i",
    "brimhaven_table_arn": "bt", "brimhaven_audit_table_arn": "ba", "namespaces_table_arn": "nt",
    "role_owners_table_name": "ro", "cloudwatch_role_arn": "cw", "inventory_admin_role_arn": "ia",
    "agent_testing_role_arn": "at", "kms_key": {"region": "eu-west-1", "key_arn": "arn:k"}})");
  ASSERT_OK(config);
  // Filled by position, so the list has to follow the declaration order of the fields. A field
  // added or moved in the middle must be matched here.
  Config want{"staging",
              "eu-west-1",
              "t",
              "k",
              "r",
              "tp",
              "a",
              "rw",
              "1",
              "ir",
              "http://i",
              "bt",
              "ba",
              "nt",
              "ro",
              "cw",
              "ia",
              "at",
              {"eu-west-1", "arn:k"}};
  EXPECT_EQ(*config, want);
}

TEST(DecodeConfigTest, LenientKeys) {
  static const struct {
    const char* json;
    std::function<void(Config&)> want;
  } cases[] = {
      // Missing keys stay empty, unknown keys are ignored.
      {R"({"table_name": "t", "unknown": 1, "nested": {"a": [1]}})",
       [](Config& c) { c.TableName = "t"; }},
      // Letter case does not matter, in the nested key too.
      {R"({"Table_Name": "t", "KMS_KEY": {"Key_Arn": "arn"}})",
       [](Config& c) {
         c.TableName = "t";
         c.KMSKey.KeyARN = "arn";
       }},
      // Null leaves the field as it was.
      {R"({"table_name": null, "kms_key": null})", [](Config&) {}},
      // Two spellings of one key: the later one wins.
      {R"({"table_name": "a", "TABLE_NAME": "b"})", [](Config& c) { c.TableName = "b"; }},
      {R"(null)", [](Config&) {}},
      {R"({"environment": "<&>\u00e9"})", [](Config& c) { c.Environment = "<&>\xc3\xa9"; }},
  };
  for (const auto& c : cases) {
    auto config = DecodeConfig(c.json);
    ASSERT_OK(config) << c.json;
    // Built anew for each case, so nothing carries over from the one before.
    Config want;
    c.want(want);
    EXPECT_EQ(*config, want) << c.json;
  }
}

TEST(DecodeConfigTest, BadDocumentsAreErrors) {
  // A wrong type is reported with its key, and a nested key as a dotted path such as
  // kms_key.region. A document cut off early and an empty one share the general prefix. Unlike
  // null, an array at the top level is refused.
  static const struct {
    const char* json;
    const char* message_part;
  } cases[] = {
      {R"({"table_name": 5})", "\"table_name\": expected a string, found a number"},
      {R"({"kms_key": {"region": true}})",
       "\"kms_key.region\": expected a string, found a boolean"},
      {R"({"kms_key": "x"})", "kms_key"},
      {R"([])", "found an array"},
      {R"({"table_name": "t")", "cannot decode environment document: "},
      {"", "cannot decode environment document: "},
  };
  for (const auto& c : cases) {
    auto config = DecodeConfig(c.json);
    // Stops before error() is read on a result that holds a value.
    ASSERT_FALSE(config.ok()) << c.json;
    // Looks for a part of the message, which leaves the rest of the wording free to change.
    EXPECT_NE(config.error().message().find(c.message_part), std::string::npos)
        << c.json << " -> " << config.error().message();
  }
}

}  // namespace
}  // namespace brimhaven::resource
