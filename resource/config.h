#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "resource/kms_key.h"

namespace brimhaven::resource {

// The environment configuration document: the names and ARNs of every AWS resource one
// deployment of the secrets store uses. Production's is built in (ProductionConfig); every other
// environment's is a JSON object in S3 whose keys are given beside each field.
struct Config {
  std::string Environment;             // "environment"
  std::string AwsRegion;               // "aws_region"
  std::string TableName;               // "table_name"
  std::string KMSKeyID;                // "key_id"
  std::string RoleArn;                 // "role_arn"
  std::string TopicArn;                // "topic_arn"
  std::string AuxPolicyArn;            // "aux_policy_arn"
  std::string RWAuxPolicyArn;          // "rw_aux_policy_arn"
  std::string AccountID;               // "account_id"
  std::string InventoryRoleARN;        // "inventory_role_arn"
  std::string InventoryStatusURL;      // "inventory_status_url"
  std::string BrimhavenTableArn;       // "brimhaven_table_arn"
  std::string BrimhavenAuditTableArn;  // "brimhaven_audit_table_arn"
  std::string NamespaceTableArn;       // "namespaces_table_arn"
  std::string RoleOwnerTableName;      // "role_owners_table_name"
  std::string CloudwatchRoleArn;       // "cloudwatch_role_arn"
  std::string InventoryAdminRoleARN;   // "inventory_admin_role_arn"
  std::string AgentTestingRoleArn;     // "agent_testing_role_arn"
  resource::KMSKey KMSKey;             // "kms_key"

  friend bool operator==(const Config&, const Config&) = default;
};

// Production's document, built from the deployment settings. A new record on every call.
Config ProductionConfig();

// Decodes an environment document. Keys are matched without regard to letter case (an exact
// match wins over a case-insensitive one); keys the record does not name are ignored; a missing
// key or a null value leaves its field empty. A value of the wrong type or malformed JSON is an
// error naming the key or the position.
Result<Config> DecodeConfig(std::string_view json);

}  // namespace brimhaven::resource
