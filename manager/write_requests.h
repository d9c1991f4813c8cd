#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "aws/services/dynamodb/types.h"
#include "manager/dynamo_secret.h"
#include "manager/patch_input.h"
#include "manager/secret.h"

namespace brimhaven::manager {

class Config;

// The tables and identity that the write requests of one manager are built for.
struct WriteTarget {
  std::string TableName;    // main table; the audit and namespaces tables are named after it
  std::string ServiceName;  // Config.ServiceName
  std::string ActionUser;   // Config.ActionUser

  static WriteTarget From(const Config& config);
  std::string AuditTableName() const { return TableName + "_audit"; }
  std::string NamespaceTableName() const { return TableName + "_namespaces"; }
};

// Every request below asks for ReturnConsumedCapacity "INDEXES" and carries no condition.

// PutItem of the main-table item of a sealed record (which may change the record's Class).
aws::dynamodb::PutItemInput inputForPut(const WriteTarget& target, Secret& secret);

// The audit entry of a sealed record: its main-table item plus action_user (the record's
// ActionUser; when empty, Config.ActionUser, which the record then takes as well),
// service_name (Config.ServiceName, NULL when empty) and previous_version 0.
dynamoSecretAudit secretToDynamodbSecretAudit(const WriteTarget& target, Secret& secret);
aws::dynamodb::PutItemInput inputForAuditPut(const WriteTarget& target,
                                             const dynamoSecretAudit& audit);

// PutItem of the namespaces-table item {"namespace": namespace of the name}.
aws::dynamodb::PutItemInput inputForNamespacePut(const WriteTarget& target,
                                                 const std::string& secretName);

// One UpdateItem on `table` that SETs every present field of `input` ("#k = :k" for each item
// key k; present but empty texts are left out), plus action_user and service_name
// ("unknown-service" when Config.ServiceName is empty) when `table` is the audit table.
// Nothing to set: no request.
std::optional<aws::dynamodb::UpdateItemInput> inputForUpdate(const WriteTarget& target,
                                                             const PatchInput& input,
                                                             aws::dynamodb::AttributeMap key,
                                                             const std::string& table);

// The main-table update of a patch, keyed by the input's name.
std::optional<aws::dynamodb::UpdateItemInput> inputForSecretUpdate(const WriteTarget& target,
                                                                   const PatchInput& input);

// The audit update of a patch for the version `versionTime`: built from a copy of `input`
// without UpdatedAt (part of the key) and with ActionUser = Config.ActionUser when absent.
// `versionClass`, when given, is written as the entry's class unless the patch sets one: the
// update creates a new version's entry, which must hold the class the secret has after the
// patch, or a revert to that version would read the default class.
std::optional<aws::dynamodb::UpdateItemInput> inputForAuditUpdate(
    const WriteTarget& target, const PatchInput& input, std::int64_t versionTime,
    std::optional<SecretClass> versionClass = std::nullopt);

// Stores `prevSecretVersion` as previous_version in the audit entry of `secret`'s version.
aws::dynamodb::UpdateItemInput InputForPreviousVersion(const WriteTarget& target,
                                                       const Secret& secret,
                                                       std::int64_t prevSecretVersion);

// Marks the audit entry of `secret`'s version: SET #tombstone = :tombstone,
// #service_name = :service_name, #action_user = :action_user. action_user is the record's
// ActionUser, or Config.ActionUser when that is empty.
aws::dynamodb::UpdateItemInput inputForTombstoneUpdate(const WriteTarget& target,
                                                       const Secret& secret, bool tombstone);

// DeleteItem of a secret's main-table item.
aws::dynamodb::DeleteItemInput inputForItemDelete(const WriteTarget& target,
                                                  const std::string& secretName);

}  // namespace brimhaven::manager
