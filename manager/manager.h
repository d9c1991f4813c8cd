#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "aws/auth/credentials.h"
#include "aws/services/dynamodb/client.h"
#include "aws/services/kms/client.h"
#include "closer/closer.h"
#include "closer/context.h"
#include "core/env.h"
#include "core/export.h"
#include "core/result.h"
#include "internal/envelope/envelopeiface/enveloper.h"
#include "internal/secret/changeset.h"
#include "internal/stat/statiface/api.h"
#include "logging/logger.h"
#include "manager/client_loader.h"
#include "manager/config.h"
#include "manager/create_table_options.h"
#include "manager/errors.h"
#include "manager/listening.h"
#include "manager/patch_input.h"
#include "manager/proxy_statter.h"
#include "manager/secret.h"
#include "manager/secret_ops_input.h"
#include "manager/value_limits.h"
#include "manager/verify_report.h"
#include "manager/versions_page.h"
#include "queue/queuer.h"

namespace brimhaven::heartbeat {
class API;
}

namespace brimhaven::manager {

class UpdateListener;

// What construction wires into a manager. NewWithProxyStatter builds the real ones; tests and
// embedders may hand in their own. A null statter records nothing, a null inventory client
// means no heartbeat, a null enveloper is replaced by an Envelope over the manager's client
// loader and configured KMS key.
struct Collaborators {
  statiface::APIPtr statter;
  std::shared_ptr<heartbeat::API> inventoryClient;
  envelopeiface::EnveloperPtr enveloper;
  // The update queue of ListenForUpdates; null: listening fails with "manager: no update queue".
  queue::QueuerPtr queue;
};

// The library object through which every operation on secrets runs.
//
// Construction completes the caller's configuration from the environment's defaults, builds the
// per-region client loader, the Closer, the metrics client, the envelope encrypter and the
// inventory heartbeat, whose reporting loop starts on a background thread before New returns.
//
// Operations may be called from several threads at once. CleanUp ends the background work
// (metrics flusher and heartbeat loop); after it the manager should not be used for further
// operations. A process may also exit without CleanUp while that work still runs: the
// background threads own what they use (shared ownership), and destroying the manager hands the
// heartbeat thread over to the process instead of waiting for it.
//
// Ownership: managers are shared (New returns a shared_ptr); collaborators handed in are shared
// with the manager, and every background thread holds its own reference to what it uses.
//
// Errors: every operation reports failure as an Error and throws nothing; a missing secret is no
// error (a null record). Callers tell failures apart as core/error.h describes: the sentinels of
// manager/errors.h by identity (`err == ErrSecretTombstoned`), rejected input by
// InputValidationError::Is, and AWS failures by kind() and code(), which stay readable when a
// message wraps them ("Error writing to %s: %s", "Failed to fetch secret %s. Error was: %s").
class BRIMHAVEN_EXPORT Manager : public std::enable_shared_from_this<Manager> {
 public:
  // A manager for `config`, completed from its environment's defaults: what a program that
  // embeds the library calls. Every failure is returned and the process goes on; the one
  // construction can meet is a non-production environment whose document cannot be read (S3
  // or STS unreachable, no such environment, a document that does not decode), and the error
  // is then S3's or STS's, as GetConfigForEnvironment (resource/environment.h) words it. The
  // document's reader role is assumed with the credentials of `config.AWSConfig` when it
  // carries any, else with the default credential chain. An error leaves `config.AWSConfig`
  // untouched and starts nothing.
  static Result<std::shared_ptr<Manager>> Open(Config config);
  // As Open; `statter` receives the proxy fallback transport's statistics (null: none).
  static Result<std::shared_ptr<Manager>> OpenWithProxyStatter(Config config,
                                                               ProxyStatterPtr statter);
  // Open for the programs, which cannot go on without their environment: where Open returns
  // an error, New ends the process with the error's text on a dated line on stderr and status
  // 1. Never use it in a program that must outlive a failed construction.
  static std::shared_ptr<Manager> New(Config config);
  // As New; `statter` as for OpenWithProxyStatter.
  static std::shared_ptr<Manager> NewWithProxyStatter(Config config, ProxyStatterPtr statter);
  // Builds a manager over an already completed configuration with the given collaborators.
  // For tests and embedders; the heartbeat loop starts when an inventory client is given.
  static std::shared_ptr<Manager> NewWithCollaborators(Config completedConfig,
                                                       Collaborators collaborators);

  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // The completed configuration (a copy of the caller's, completed). Fixed at construction.
  const manager::Config& Config() const { return config_; }
  // Config().Logger; never null.
  const logging::LoggerPtr& Logger() const { return logger_; }

  // ---- Table names ----
  std::string TableName() const;
  std::string AuditTableName() const;      // TableName() + "_audit"
  std::string NamespaceTableName() const;  // TableName() + "_namespaces"

  // ---- Lifecycle ----
  // Closes the Closer (the metrics flusher sends what is left, not waited for) and stops the
  // heartbeat (one last report, at most 10 seconds). Always returns no error; safe to call twice.
  Error CleanUp();
  // Asks the heartbeat loop for a report now, without waiting for it.
  void FlushHeartbeat(const closer::ContextPtr& ctx);

  // ---- Sealing ----
  // Stamps the record's UpdatedAt, seals its plaintext under a fresh data key, wipes and
  // empties the plaintext and keeps the sealed value, data key and key ARN. On failure the
  // record keeps its plaintext (but already carries the new UpdatedAt).
  Error Seal(Secret* secret);
  // Opens a sealed record in place. No record (null): no error, nothing measured. On failure
  // the record's plaintext is empty.
  Error Decrypt(Secret* secret);

  // ---- Reads ----
  // A missing secret or version is no error: the record is null (Exist: false).
  //
  // The latest version in clear. While the cache is enabled a cached record is returned as is;
  // records are shared and must not be changed (copy one to change it).
  Result<std::shared_ptr<const Secret>> Get(const std::string& secretName);
  // The record Get would answer from the cache, without any request: null when Get would read
  // the table (not cached, cache disabled or suspended). A hit is measured and counted as Get's
  // hits are; a miss counts nothing (the Get that follows counts it). For servers that answer
  // hits on their event threads and hand only misses to threads that may block.
  std::shared_ptr<const Secret> GetIfCached(const std::string& secretName);
  // One version in clear; no cache, no heartbeat.
  Result<std::shared_ptr<Secret>> GetVersion(const std::string& secretName, std::int64_t version);
  // A page of versions, sealed, newest first; `limit` below 1 gives ErrNegativeLimit.
  Result<VersionsPage> GetVersionsEncrypted(const std::string& secretName, std::int64_t limit,
                                            std::int64_t offsetKey);
  // The latest version, sealed; no cache, no heartbeat.
  Result<std::shared_ptr<Secret>> GetEncrypted(const std::string& secretName);
  Result<bool> Exist(const std::string& secretName);
  // The given names whose "cross_env" is true. An empty list gives an empty set and no request.
  Result<std::set<std::string>> CrossEnvironmentSecretsSet(
      const std::vector<std::string>& secretNames);

  // ---- Writes (write.cpp, patch.cpp) ----
  // Safe beside any number of writers of the same or other names, in this process or others.
  // A write that succeeds has its own audit entry holding its value, and the main item always
  // holds the value of the audit entry of its own updated_at: a new version is claimed in the
  // audit table first (written only if that name and second are free; sealed again at a later
  // second when another writer took it, up to ten times) and only then made current. No write
  // recreates an item that a delete removed. Requests go one after the other and the first
  // failure ends the operation; a failed PutItem or patch UpdateItem is reported as "Error
  // writing to <table>: <service error>", whose code() tells a lost race
  // (ConditionalCheckFailedException) from other failures. A value whose items would exceed
  // DynamoDB's 400 KB is refused (InputValidationError) before anything is written. The cache
  // is not touched. Put and Post (so also Copy) refuse a name holding a control character (C0,
  // DEL, C1) as an InputValidationError before any request.
  //
  // Stores a new version whatever is there: seals the record in place (UpdatedAt, KeyARN and
  // the sealed value set, the plaintext wiped and emptied, an empty ActionUser filled from
  // Config.ActionUser), writes the audit entry, the main item and the namespace item, then
  // removes "encrypted_data_keys" from the main item if it still exists (an error there is
  // returned although the version is stored).
  Error Put(Secret& secret);
  // As Put, for a name that has no main item yet ("Secret %s already found. Please use 'PATCH'
  // to update a secret" otherwise, also when another create of the name wins the race, whose
  // claimed version is then removed again); no clean-up step.
  Error Post(Secret& secret);
  // Changes the present fields of an existing secret (ErrSecretDoesNotExist otherwise) in the
  // main item and in the audit entry of the version: the current one, or the new one when the
  // patch brings a new value, which is then sealed (the input's UpdatedAt, Key, Value and
  // KeyARN are filled, its Plaintext bytes wiped in place) and followed by the clean-up step.
  // A patch without a new value applies to the version it read; when another writer changed the
  // secret meanwhile it reads again and retries. A patch that sets nothing writes nothing.
  Error Patch(PatchInput& input);

  // ---- Revert, copy, delete (revert.cpp, copy.cpp, delete.cpp) ----
  // Each returns a null output: the error alone tells the outcome. Invalid input gives its
  // InputValidationError text before any request.
  //
  // Makes an earlier version current again: the version's own sealed value and data key become
  // the main item (nothing is sealed anew, no audit entry is written) and its audit entry gets
  // previous_version = the updated_at that was current before. ErrSecretDoesNotExist without a
  // current secret, ErrorSecretVersionDoesNotExist without that version. The main item is
  // replaced only while it holds the version read as current; when another writer changed it
  // meanwhile, the revert reads the current version again and retries.
  Result<std::shared_ptr<RevertSecretOutput>> RevertSecret(const RevertSecretInput& input);
  Error Revert(const std::string& name, std::int64_t version);  // as Config.ActionUser
  // Stores the source's current value under the destination through Post: sealed anew under the
  // destination's name, with cross_env cleared; the source (also a cached one) is not changed.
  Result<std::shared_ptr<CopySecretOutput>> CopySecret(const CopySecretInput& input);
  Error Copy(const std::string& source, const std::string& destination);
  // Tombstones the audit entry of the current version, deletes the main item, then drops the
  // name from the cache. No main item: success, nothing written. The main item is deleted only
  // while it still holds the version that was tombstoned: when a new version landed meanwhile,
  // the tombstone is taken back, nothing is deleted, and the error says so (its code() is
  // ConditionalCheckFailedException). A main item that cannot be read (a broken record, a
  // tombstone) is removed too: the audit entry of its updated_at, if it names one and the entry
  // exists, is tombstoned, the item is deleted only while it is still exactly the item read, and
  // the output (null otherwise) says why it could not be read and which version was tombstoned.
  Result<std::shared_ptr<DeleteSecretOutput>> DeleteSecret(const DeleteSecretInput& input);
  Error Delete(const std::string& name);

  // ---- Listing (list.cpp) ----
  // Whole-table reads, page by page to the end; sealed records, nothing decrypted. A service
  // error or one item that fails conversion (a tombstone included) fails the whole call and no
  // partial list is returned. The conversion failure is returned as it is (ErrSecretTombstoned
  // keeps its identity) unless `failures` is kNamed, which names the item: "secret NAME cannot
  // be read: <error>", so that an operator knows which item to repair or delete.
  enum class ItemFailures { kAsIs, kNamed };
  //
  // Every secret, in scan order; measured as "secret.list".
  Result<std::vector<Secret>> List(ItemFailures failures = ItemFailures::kAsIs);
  // Every namespace, in scan order.
  Result<std::vector<std::string>> ListNamespaces();
  // The secrets whose namespace is `secretNamespace`, ascending by name (index namespace_name).
  Result<std::vector<Secret>> ListNamespace(const std::string& secretNamespace,
                                            ItemFailures failures = ItemFailures::kAsIs);

  // ---- Consistency check (verify.cpp) ----
  // Reads the three tables (consistent scans, page by page, nothing written) and reports what a
  // read or a listing would trip over: main items lacking what a read needs or carrying a
  // tombstone, current versions whose audit entry is missing, tombstoned or different, names
  // whose namespace has no item, and with `decrypt` current versions that KMS or the cipher
  // cannot open (one KMS Decrypt each). A failed scan ("Can't scan table %s: %s") or a KMS
  // failure that says nothing about the version (network, throttling, server errors: "Can't
  // decrypt secret %s: %s") ends it with that error and no report. Measured as "secret.verify".
  Result<VerifyReport> Verify(bool decrypt);

  // ---- Provisioning and health (tables.cpp, health.cpp) ----
  // Creates the main, namespaces and audit tables and returns once all three are active. Fails
  // with "Table %s already exists" (the first existing one, in that order) creating nothing;
  // tables created before a failed request stay. Polls DescribeTable with pauses of 1, 2, 4,
  // 8, 8, ... seconds, without an overall limit; `options` supplies the clock, the sleep and
  // progress callbacks. With `options.onlyMissing` it creates only the tables that do not exist
  // (a table another creator makes meanwhile counts as existing) and waits for all three.
  Error CreateTable();
  Error CreateTable(const CreateTableOptions& options);
  // Scans each table (Limit 1) and queries the main table. "Can't scan table %s: %s" or "Can't
  // query table %s: %s" with the service error's text.
  Error CheckTable();
  // Makes a data key under Config.KeyID with a status-check context and decrypts it again. KMS
  // errors are returned unchanged.
  Error CheckKMS();

  // ---- Update listening (listen.cpp) ----
  // While listening, Get keeps what it reads in the cache, and a background thread polls the
  // update queue: each broadcast drops its name from the cache and runs that name's callbacks,
  // in registration order, each with a change set of its own. A read keeps its record only when
  // no broadcast of that name arrived while it was in flight.
  //
  // Failures are logged, one line per failed pass ("Failed to listen for secret update. err:
  // %s"), and listening goes on. A message that cannot be read is only logged. A failed poll
  // leaves the listener deaf to broadcasts, so from then on until a poll works again the cache
  // serves nothing (every Get reads the table), and once polls work it starts empty. Failed polls
  // are followed by pauses (manager/poll_backoff.h: 1 s growing to 20-30 s; a stop cuts them
  // short). A queue that no longer exists is replaced by a new one (a new name, subscribed, its
  // ARN in the queue file), which is logged at warning level.
  //
  // A manager listens once. ListenForUpdates enables a new, empty cache, sets the queue up
  // (its error is returned; no thread starts then, and the cache stays enabled) and starts the
  // thread. It fails without changing anything while already listening, and after a stop.
  Error ListenForUpdates();
  // Disables the cache (every entry goes), tells the thread to end after its current poll
  // (without waiting for it) and deletes the queue, returning that error. A later call does the
  // same but deletes the queue only if no earlier stop managed to.
  Error StopListeningForUpdates();
  // Adds a callback for the name; the same callback added twice runs twice. Any state, any
  // thread; a callback may register further callbacks.
  void RegisterSecretUpdateCallback(const std::string& secretName, SecretUpdateCallback callback);
  // Adds a callback that runs for every update, before that name's own callbacks; updates whose
  // "updated_at" cannot be read run none.
  void RegisterAnySecretUpdateCallback(AnySecretUpdateCallback callback);

  // What a program that serves reads from the cache reports about it (manager/listening.h).
  using ListeningStatus = manager::ListeningStatus;
  ListeningStatus ListeningState() const;

 private:
  Result<DeleteSecretOutput> deleteUnreadable(const DeleteSecretInput& input,
                                              const aws::dynamodb::AttributeMap& item,
                                              const Error& unreadable);
  friend struct ManagerTestPeer;
  Manager() = default;
  static std::shared_ptr<Manager> assemble(manager::Config cfg,
                                           std::shared_ptr<closer::Closer> closer,
                                           Collaborators collaborators);

  // Clients of the primary region, from the client loader.
  Result<std::shared_ptr<aws::dynamodb::API>> dynamoDB();
  Result<std::shared_ptr<aws::kms::API>> kms();

  // Removes the attribute "encrypted_data_keys" from a secret's main item.
  Error cleanUpSecretColumns(const closer::ContextPtr& ctx, const std::string& secretName);

  // Reads (read.cpp).
  Result<std::shared_ptr<Secret>> get(const std::string& name);
  Result<std::shared_ptr<Secret>> getVersion(const std::string& name, std::int64_t version);
  Result<VersionsPage> getVersions(const std::string& name, std::int64_t limit,
                                   std::int64_t offsetKey);
  aws::dynamodb::QueryInput InputForGet(const std::string& name) const;
  aws::dynamodb::QueryInput inputForGetVersion(const std::string& name, std::int64_t version) const;
  aws::dynamodb::QueryInput inputForGetVersionsEncrypted(const std::string& name,
                                                         std::int64_t limit,
                                                         std::int64_t offsetKey) const;
  Result<std::shared_ptr<Secret>> QueryOne(const aws::dynamodb::QueryInput& input);

  // Listing (list.cpp): runs a prepared Query through all its pages.
  Result<std::vector<Secret>> querySecrets(const aws::dynamodb::QueryInput& input,
                                           ItemFailures failures = ItemFailures::kAsIs);

  // Provisioning and health (tables.cpp, health.cpp).
  Result<bool> tableExists(const std::string& name);
  aws::dynamodb::ProvisionedThroughput ConfiguredThroughput() const;
  aws::dynamodb::CreateTableInput inputForCreateTable() const;
  aws::dynamodb::CreateTableInput inputForCreateAuditTable() const;
  aws::dynamodb::DescribeTableInput inputForDescribeTable(const std::string& name) const;
  aws::dynamodb::ScanInput inputForStatusScan(const std::string& name) const;
  aws::kms::GenerateDataKeyInput inputForStatusGenerateDataKey(
      const aws::kms::EncryptionContextType& context) const;
  Error WaitForActiveTables(const std::vector<std::string>& tables,
                            const CreateTableOptions& options);

  // Runs `op` measured under `name` through the statter (unmeasured when there is none).
  Error measured(std::string_view name, const std::vector<statiface::Dimension>& dimensions,
                 const std::function<Error()>& op);

  void StartHeartbeat();

  // Writes (write.cpp, patch.cpp).
  //
  // What a main-item put expects to replace; DynamoDB refuses the put otherwise
  // (ConditionalCheckFailedException, kept through the write error's wrapping).
  struct MainItemExpectation {
    bool absent = false;                  // no item: a create
    std::optional<std::int64_t> version;  // the item at this version: a revert
    static MainItemExpectation Anything() { return {}; }
    static MainItemExpectation Nothing() { return {true, std::nullopt}; }
    static MainItemExpectation Version(std::int64_t v) { return {false, v}; }
  };
  // Seals `secret` as a new version and claims that version's audit entry, sealing again at a
  // later second while other writers hold the stamp. Refuses a value whose items would not fit.
  // For a create, a stamp found taken ends it with the "already found" error once the name's
  // main item exists.
  Error claimNewVersion(Secret& secret, bool create = false);
  // The main item of a sealed record, then its namespace item.
  Error putItem(Secret& secret, const MainItemExpectation& expected);
  // True when the first item `query` finds holds the sealed value `value`: a write refused by
  // its condition may have been its own, sent again after its answer was lost.
  Result<bool> holdsValue(const aws::dynamodb::QueryInput& query, const std::string& value);
  // Removes the audit entry a write claimed and could not make current (only while it still
  // holds `value`); a failure is logged, not returned.
  void discardClaimedVersion(const std::string& name, std::int64_t updatedAt,
                             const std::string& value);
  Error patch(PatchInput& input, bool updateAuditTable);
  Error patchValue(PatchInput& input, bool updateAuditTable);
  Error patchAttributes(PatchInput& input, bool updateAuditTable);
  // Seals the input's new value at a second after `taken` (0: none taken) and fills its
  // UpdatedAt, Key, Value and KeyARN.
  Error sealPatchInputPlaintext(PatchInput& input, std::int64_t taken = 0);
  // Refuses a record whose main item or audit entry would exceed DynamoDB's item size, with an
  // InputValidationError. A record not sealed yet is sized as sealing will make it, its data
  // key counted as empty, so that nothing that fits is refused before sealing.
  Error checkItemSizes(const Secret& secret) const;
  Error setPreviousVersion(const Secret& secret, std::int64_t prevSecretVersion);
  Error putItemWithMetrics(const aws::dynamodb::PutItemInput& input);
  Error updateItemWithMetrics(const aws::dynamodb::UpdateItemInput& input);
  // Seals a new version of `secret`, first letting the clock pass the newest updated_at stored
  // for the name (or `taken`, a stamp another writer's claim won, when not 0), so that the new
  // version rarely meets an existing version's stamp.
  Error SealNewVersion(Secret& secret, std::int64_t taken = 0);

  manager::Config config_;
  logging::LoggerPtr logger_;
  statiface::APIPtr statter_;
  std::shared_ptr<heartbeat::API> inventoryClient_;
  std::shared_ptr<manager::clientLoader> clientLoader_;
  std::shared_ptr<closer::Closer> closer_;
  envelopeiface::EnveloperPtr enveloper_;

  // The credentials the metrics and the inventory reports are signed with (set by construction,
  // before the manager is handed out). With Config::PrefetchReportCredentials, Get starts
  // fetching them once it has found its secret, while the secret is decrypted, so that the
  // reports that follow a read do not wait for them: once per manager, each on a thread of its
  // own. Their caches keep what arrives, and a report
  // that needs them meanwhile waits for the same fetch instead of sending its own; a failed
  // fetch is forgotten and the report fetches again.
  void StartPrefetchingReportCredentials();
  std::vector<aws::auth::CredentialsProviderPtr> report_credentials_;
  std::once_flag report_credentials_prefetched_;
  std::vector<std::thread> prefetch_threads_;  // set once, under report_credentials_prefetched_

  // The heartbeat loop's thread; joined by CleanUp once the loop confirmed its stop, handed
  // over to the process (detached) otherwise.
  std::mutex heartbeat_lock_;
  std::thread heartbeat_thread_;  // guarded by heartbeat_lock_

  // Update listening, with the cache that Get reads through (update_listener.h).
  std::shared_ptr<UpdateListener> listener_;
};

}  // namespace brimhaven::manager
