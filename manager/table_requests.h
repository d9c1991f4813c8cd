#pragma once

// Every DynamoDB request the manager sends, built from the manager's inputs: reads, listings,
// the history, the health and consistency checks, the version stamp lookup, the writes and their
// conditions, the clean-up and the table definitions. Pure functions: the operations send what
// these build, add the conditions their concurrency needs, and interpret the answers.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "aws/services/dynamodb/types.h"
#include "manager/dynamo_secret.h"
#include "manager/patch_input.h"
#include "manager/secret.h"

namespace brimhaven::manager {

class Config;

// The tables and identity that the requests of one manager are built for.
struct RequestTarget {
  std::string TableName;    // main table; the audit and namespaces tables are named after it
  std::string ServiceName;  // Config.ServiceName
  std::string ActionUser;   // Config.ActionUser
  // Config.ProvisionedThroughputRead and -Write: what a created table and its index get.
  aws::dynamodb::ProvisionedThroughput Throughput;

  static RequestTarget From(const Config& config);
  std::string AuditTableName() const { return TableName + "_audit"; }
  std::string NamespaceTableName() const { return TableName + "_namespaces"; }
};

// What the manager's item reads and writes ask for as ReturnConsumedCapacity (the batch read and
// the clean-up update excepted); the answer is never read.
inline constexpr const char* kConsumedCapacity = "INDEXES";

// The index of the main and the audit table: namespace, then name.
inline constexpr const char* kNamespaceIndex = "namespace_name";

// What a tombstone update sets in an audit entry, and so what taking it back restores.
inline constexpr std::array<const char*, 3> kTombstoneAttributes = {"tombstone", "service_name",
                                                                    "action_user"};

// The main-table key of a name, and the audit-table key of one of its versions.
aws::dynamodb::AttributeMap NameKey(const std::string& name);
aws::dynamodb::AttributeMap VersionKey(const std::string& name, std::int64_t updatedAt);

// A Query's Limit for a page of `n` items: the wire field is 32 bits wide, and a larger page
// size asks for the largest one it can carry.
std::int32_t QueryPageLimit(std::int64_t n);

// ---- Reads ----
// Each asks for ReturnConsumedCapacity kConsumedCapacity unless it says otherwise.

// The consistent Query of the main table for `name` ("#N = :name"): what a read, a write's check
// of its own item and a delete look at.
aws::dynamodb::QueryInput inputForGet(const RequestTarget& target, const std::string& name);

// The consistent Query of the audit entry of `name` at `version`.
aws::dynamodb::QueryInput inputForGetVersion(const RequestTarget& target, const std::string& name,
                                             std::int64_t version);

// The consistent Query of `name`'s audit entries, newest first, a page of `limit`
// (QueryPageLimit), starting after the version `offsetKey` when that is above 0.
aws::dynamodb::QueryInput inputForGetVersionsEncrypted(const RequestTarget& target,
                                                       const std::string& name, std::int64_t limit,
                                                       std::int64_t offsetKey);

// The newest audit entry of `name`, projected to its updated_at ("#U").
aws::dynamodb::QueryInput inputForNewestVersionStamp(const RequestTarget& target,
                                                     const std::string& name);

// The main items of `names`, in that order, projected to name and cross_env; no consistent
// read and no consumed-capacity report.
aws::dynamodb::BatchGetItemInput inputForCrossEnvironmentLookup(
    const RequestTarget& target, const std::vector<std::string>& names);

// The consistent Query of `name`'s audit entries, newest first; a page of `limit` (at most
// 1,000) when `limit` is above 0, else DynamoDB's own page size.
aws::dynamodb::QueryInput inputForHistory(const RequestTarget& target, const std::string& name,
                                          std::int64_t limit);

// ---- Listings ----
// No consistent read, no projection, no page size.

// The Scan of the main table, and of the namespaces table.
aws::dynamodb::ScanInput inputForList(const RequestTarget& target);
aws::dynamodb::ScanInput inputForListNamespaces(const RequestTarget& target);

// The Query of the main table's namespace index for `secretNamespace` ("namespace =
// :namespace", no name placeholders).
aws::dynamodb::QueryInput inputForListNamespace(const RequestTarget& target,
                                                const std::string& secretNamespace);

// The Query of the main table's namespace index for the names of `secretNamespace` that start
// with `prefix` (the whole namespace for an empty prefix).
aws::dynamodb::QueryInput inputForListPrefix(const RequestTarget& target,
                                             const std::string& secretNamespace,
                                             const std::string& prefix);

// ---- Checks ----

// The health check's Scan of one item of `table`.
aws::dynamodb::ScanInput inputForStatusScan(const std::string& table);
// The health check's Query of the main table for the name "fakevalue", one item, not consistent.
aws::dynamodb::QueryInput inputForStatusQuery(const RequestTarget& target);

// The consistency check's Scan of `table`: consistent, so that everything written before a page
// was asked for is on it.
aws::dynamodb::ScanInput inputForVerifyScan(const std::string& table);
// The same Scan of the audit table, projected to what the comparison with the main items needs
// (name, updated_at, value, key, key_arn, tombstone), since it holds every version ever written.
aws::dynamodb::ScanInput inputForVerifyAuditScan(const RequestTarget& target);

// ---- Writes ----
// Each asks for ReturnConsumedCapacity kConsumedCapacity unless it says otherwise. The builders
// add no condition; the operations add the ones below where concurrent writers need them.

// PutItem of the main-table item of a sealed record (which may change the record's Class).
aws::dynamodb::PutItemInput inputForPut(const RequestTarget& target, Secret& secret);

// The audit entry of a sealed record: its main-table item plus action_user (the record's
// ActionUser; when empty, Config.ActionUser, which the record then takes as well),
// service_name (Config.ServiceName, NULL when empty) and previous_version 0.
dynamoSecretAudit secretToDynamodbSecretAudit(const RequestTarget& target, Secret& secret);
aws::dynamodb::PutItemInput inputForAuditPut(const RequestTarget& target,
                                             const dynamoSecretAudit& audit);

// PutItem of the namespaces-table item {"namespace": namespace of the name}.
aws::dynamodb::PutItemInput inputForNamespacePut(const RequestTarget& target,
                                                 const std::string& secretName);

// One UpdateItem on `table` that SETs every present field of `input` ("#k = :k" for each item
// key k; present but empty texts are left out), plus action_user and service_name
// ("unknown-service" when Config.ServiceName is empty) when `table` is the audit table.
// Nothing to set: no request.
std::optional<aws::dynamodb::UpdateItemInput> inputForUpdate(const RequestTarget& target,
                                                             const PatchInput& input,
                                                             aws::dynamodb::AttributeMap key,
                                                             const std::string& table);

// The main-table update of a patch, keyed by the input's name.
std::optional<aws::dynamodb::UpdateItemInput> inputForSecretUpdate(const RequestTarget& target,
                                                                   const PatchInput& input);

// The audit update of a patch for the version `versionTime`: built from a copy of `input`
// without UpdatedAt (part of the key) and with ActionUser = Config.ActionUser when absent.
// `versionClass`, when given, is written as the entry's class unless the patch sets one: the
// update creates a new version's entry, which must hold the class the secret has after the
// patch, or a revert to that version would read the default class.
std::optional<aws::dynamodb::UpdateItemInput> inputForAuditUpdate(
    const RequestTarget& target, const PatchInput& input, std::int64_t versionTime,
    std::optional<SecretClass> versionClass = std::nullopt);

// Stores `prevSecretVersion` as previous_version in the audit entry of `secret`'s version, and
// asks for the previous_version it replaced (UPDATED_OLD).
aws::dynamodb::UpdateItemInput inputForPreviousVersion(const RequestTarget& target,
                                                       const Secret& secret,
                                                       std::int64_t prevSecretVersion);

// Marks the audit entry of `secret`'s version: SET #tombstone = :tombstone,
// #service_name = :service_name, #action_user = :action_user. action_user is the record's
// ActionUser, or Config.ActionUser when that is empty. Asks for the replaced attributes
// (UPDATED_OLD), from which inputForTombstoneRestore undoes it.
aws::dynamodb::UpdateItemInput inputForTombstoneUpdate(const RequestTarget& target,
                                                       const Secret& secret, bool tombstone);

// DeleteItem of a secret's main-table item.
aws::dynamodb::DeleteItemInput inputForItemDelete(const RequestTarget& target,
                                                  const std::string& secretName);

// The clean-up of a secret's main item after a new value: REMOVE encrypted_data_keys, an
// attribute this system never writes. The one write without a consumed-capacity report.
aws::dynamodb::UpdateItemInput inputForCleanUpSecretColumns(const RequestTarget& target,
                                                            const std::string& secretName);

// ---- Conditions ----
// Many writers share one environment, so each write states what it expects to find, and
// DynamoDB refuses it (ConditionalCheckFailedException) when another writer got there first.
// Each adds its clause with AND to a condition already present.

// The item must not exist: an audit put claims its version this way, so that no version
// replaces another's entry, and a create claims its name.
void RequireAbsent(aws::dynamodb::PutItemInput& input);
void RequireAbsent(aws::dynamodb::UpdateItemInput& input);
// The item must exist: an update never recreates an item that a delete removed.
void RequireExists(aws::dynamodb::UpdateItemInput& input);
// The main item must exist and hold version `updatedAt`: a change based on what was read never
// lands on a version it did not read.
void RequireVersion(aws::dynamodb::PutItemInput& input, std::int64_t updatedAt);
void RequireVersion(aws::dynamodb::UpdateItemInput& input, std::int64_t updatedAt);
void RequireVersion(aws::dynamodb::DeleteItemInput& input, std::int64_t updatedAt);
// The audit entry must still hold the sealed value `value`: what removes a claimed version
// removes only its own.
void RequireValue(aws::dynamodb::DeleteItemInput& input, const std::string& value);

// The main item must still be the one read, `item`, attribute for attribute, and must not have
// gained an updated_at or a value it lacked: what removes an item that cannot be read removes
// only that item, never a version written since.
void RequireSameItem(aws::dynamodb::DeleteItemInput& input,
                     const aws::dynamodb::AttributeMap& item);

// The audit entry must not name a previous version (previous_version absent or 0): a revert
// marks the version it makes current before its main write, and a claimed version given back
// must not be one a revert is making current.
void RequireNoRevert(aws::dynamodb::DeleteItemInput& input);
// The audit entry must exist and still hold the tombstone a delete of `secret`'s version wrote
// (tombstone true, with that delete's service_name and action_user): taking a tombstone back
// never undoes a later one, nor recreates an entry.
void RequireOwnTombstone(aws::dynamodb::UpdateItemInput& input, const RequestTarget& target,
                         const Secret& secret);

// True for DynamoDB's refusal of a write whose condition did not hold.
bool IsConditionFailed(const Error& err);

// ---- Undoing a claimed version ----

// DeleteItem of the audit entry of `name` at `updatedAt` holding `value` and marked by no
// revert (RequireValue, RequireNoRevert): the entry a write claimed and then could not make
// current.
aws::dynamodb::DeleteItemInput inputForClaimedVersionDelete(const RequestTarget& target,
                                                            const std::string& name,
                                                            std::int64_t updatedAt,
                                                            const std::string& value);

// The tombstone update returns what it replaced (ReturnValues UPDATED_OLD) so that a delete
// that loses its race can put the entry back as it was; this builds that restoring update:
// each attribute the tombstone set gets its old value, or is removed when it had none, only
// while the entry still holds that tombstone (RequireOwnTombstone).
aws::dynamodb::UpdateItemInput inputForTombstoneRestore(const RequestTarget& target,
                                                        const Secret& secret,
                                                        const aws::dynamodb::AttributeMap& old);

// ---- Tables ----
// Names and settings from the target: throughput as configured, the namespace index on the main
// table (all attributes) and on the audit table (updated_at besides its keys), the main table's
// stream with old and new images.

aws::dynamodb::CreateTableInput inputForCreateTable(const RequestTarget& target);
aws::dynamodb::CreateTableInput inputForCreateNamespaceTable(const RequestTarget& target);
aws::dynamodb::CreateTableInput inputForCreateAuditTable(const RequestTarget& target);
aws::dynamodb::DescribeTableInput inputForDescribeTable(const std::string& table);
// A page of the account's table names, after `startTable` when not empty; no page size.
aws::dynamodb::ListTablesInput inputForListTables(const std::string& startTable);

}  // namespace brimhaven::manager
