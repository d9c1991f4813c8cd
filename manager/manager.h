#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "aws/http/transport.h"
#include "closer/context.h"
#include "core/export.h"
#include "core/result.h"
#include "logging/logger.h"
#include "manager/config.h"
#include "manager/create_table_options.h"
#include "manager/errors.h"
#include "manager/history_entry.h"
#include "manager/listening.h"
#include "manager/patch_input.h"
#include "manager/proxy_statter.h"
#include "manager/secret.h"
#include "manager/secret_ops_input.h"
#include "manager/verify_report.h"
#include "manager/versions_page.h"

namespace brimhaven::manager {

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
// Ownership: managers are shared (New returns a shared_ptr), and every background thread holds
// its own reference to what it uses.
//
// Manager is an interface: the library builds the one implementation behind it, whose state
// stays out of the installed headers, so that changing it changes no embedder's build.
//
// Errors: every operation reports failure as an Error and throws nothing; a missing secret is no
// error (a null record). Callers tell failures apart as core/error.h describes: the sentinels of
// manager/errors.h by identity (`err == ErrSecretTombstoned`), rejected input by
// InputValidationError::Is, and AWS failures by kind() and code(), which stay readable when a
// message wraps them ("Error writing to %s: %s", "Failed to fetch secret %s. Error was: %s").
class BRIMHAVEN_EXPORT Manager {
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

  virtual ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // The completed configuration (a copy of the caller's, completed). Fixed at construction.
  virtual const manager::Config& Config() const = 0;
  // Config().Logger; never null.
  virtual const logging::LoggerPtr& Logger() const = 0;

  // ---- Table names ----
  virtual std::string TableName() const = 0;
  virtual std::string AuditTableName() const = 0;      // TableName() + "_audit"
  virtual std::string NamespaceTableName() const = 0;  // TableName() + "_namespaces"

  // ---- Lifecycle ----
  // Closes the Closer (the metrics flusher sends what is left, not waited for) and stops the
  // heartbeat (one last report, at most 10 seconds). Always returns no error; safe to call twice.
  // The Closer is the cancellation context of every AWS request the operations send, so that an
  // operation after CleanUp fails with "context canceled" instead of sending.
  virtual Error CleanUp() = 0;
  // Asks the heartbeat loop for a report now, without waiting for it.
  virtual void FlushHeartbeat(const closer::ContextPtr& ctx) = 0;

  // ---- Sealing ----
  // Stamps the record's UpdatedAt, seals its plaintext under a fresh data key, wipes and
  // empties the plaintext and keeps the sealed value, data key and key ARN. On failure the
  // record keeps its plaintext (but already carries the new UpdatedAt).
  virtual Error Seal(Secret* secret) = 0;
  // Opens a sealed record in place. No record (null): no error, nothing measured. On failure
  // the record's plaintext is empty.
  virtual Error Decrypt(Secret* secret) = 0;

  // ---- Reads ----
  // A missing secret or version is no error: the record is null (Exist: false).
  //
  // The latest version in clear. While the cache is enabled a cached record is returned as is;
  // records are shared and must not be changed (copy one to change it).
  virtual Result<std::shared_ptr<const Secret>> Get(const std::string& secretName) = 0;
  // The record Get would answer from the cache, without any request: null when Get would read
  // the table (not cached, cache disabled or suspended). A hit is measured and counted as Get's
  // hits are; a miss counts nothing (the Get that follows counts it). For servers that answer
  // hits on their event threads and hand only misses to threads that may block.
  virtual std::shared_ptr<const Secret> GetIfCached(const std::string& secretName) = 0;
  // One version in clear; no cache, no heartbeat.
  virtual Result<std::shared_ptr<Secret>> GetVersion(const std::string& secretName,
                                                     std::int64_t version) = 0;
  // A page of versions, sealed, newest first; `limit` below 1 gives ErrNegativeLimit. Up to
  // `limit` versions (tombstoned ones read but left out), following DynamoDB's pages, which end
  // at 1 MB; NextKey is set when more may follow.
  //
  // A name no write can store (empty, or beginning with "/") is found nowhere, without a
  // request.
  virtual Result<VersionsPage> GetVersionsEncrypted(const std::string& secretName,
                                                    std::int64_t limit, std::int64_t offsetKey) = 0;
  // The latest version, sealed; no cache, no heartbeat.
  virtual Result<std::shared_ptr<Secret>> GetEncrypted(const std::string& secretName) = 0;
  virtual Result<bool> Exist(const std::string& secretName) = 0;
  // The given names whose "cross_env" is true. An empty list gives an empty set and no request.
  virtual Result<std::set<std::string>> CrossEnvironmentSecretsSet(
      const std::vector<std::string>& secretNames) = 0;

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
  // DEL, C1), the empty name and a name beginning with "/" (its namespace would be empty, which
  // the tables cannot store) as an InputValidationError before any request. The namespace item
  // is written before the main item, so that a readable secret is always listed.
  //
  // Stores a new version whatever is there: seals the record in place (UpdatedAt, KeyARN and
  // the sealed value set, the plaintext wiped and emptied, an empty ActionUser filled from
  // Config.ActionUser), writes the audit entry, the main item and the namespace item, then
  // removes "encrypted_data_keys" from the main item if it still exists (an error there is
  // returned although the version is stored).
  virtual Error Put(Secret& secret) = 0;
  // As Put, for a name that has no main item yet ("Secret %s already found. Please use 'PATCH'
  // to update a secret" otherwise, also when another create of the name wins the race, whose
  // claimed version is then removed again); no clean-up step.
  virtual Error Post(Secret& secret) = 0;
  // Changes the present fields of an existing secret (ErrSecretDoesNotExist otherwise) in the
  // main item and in the audit entry of the version: the current one, or the new one when the
  // patch brings a new value, which is then sealed (the input's UpdatedAt, Key, Value and
  // KeyARN are filled, its Plaintext bytes wiped in place) and followed by the clean-up step.
  // A patch without a new value applies to the version it read; when another writer changed the
  // secret meanwhile it reads again and retries. A patch that sets nothing writes nothing.
  virtual Error Patch(PatchInput& input) = 0;

  // ---- Revert, copy, delete (revert.cpp, copy.cpp, delete.cpp) ----
  // Each returns a null output: the error alone tells the outcome. Invalid input gives its
  // InputValidationError text before any request.
  //
  // Makes an earlier version current again: the version's own sealed value and data key become
  // the main item (nothing is sealed anew, no audit entry is written) and its audit entry gets
  // previous_version = the updated_at that was current before. ErrSecretDoesNotExist without a
  // current secret, ErrorSecretVersionDoesNotExist without that version (also when it is given
  // back meanwhile by a create that lost its race). The link is written first, only while the
  // entry exists, and a claimed version that a revert has linked is never given back; when the
  // main write fails, the link is set back. The main item is replaced only while it holds the
  // version read as current; when another writer changed it meanwhile, the revert reads the
  // current version again and retries.
  virtual Result<std::shared_ptr<RevertSecretOutput>> RevertSecret(
      const RevertSecretInput& input) = 0;
  virtual Error Revert(const std::string& name, std::int64_t version) = 0;  // as Config.ActionUser
  // Stores the source's current value under the destination through Post: sealed anew under the
  // destination's name, with cross_env cleared; the source (also a cached one) is not changed.
  virtual Result<std::shared_ptr<CopySecretOutput>> CopySecret(const CopySecretInput& input) = 0;
  virtual Error Copy(const std::string& source, const std::string& destination) = 0;
  // Tombstones the audit entry of the current version, deletes the main item, then drops the
  // name from the cache. No main item: success, nothing written. The main item is deleted only
  // while it still holds the version that was tombstoned: when a new version landed meanwhile,
  // the tombstone is taken back, nothing is deleted, and the error says so (its code() is
  // ConditionalCheckFailedException). Any other failure after the tombstone (the DeleteItem
  // throttled, dropped, a server error; the tombstone's own request failing) takes it back as
  // well, only while the entry still holds it, and the error keeps the service error's code and
  // ends saying whether the tombstone was taken back. A DeleteItem that fails although the item
  // is gone afterwards (its answer lost) is success. A main item that cannot be read (a broken
  // record, a tombstone) is removed too: the audit entry of its updated_at, if it names one and the
  // entry exists, is tombstoned, the item is deleted only while it is still exactly the item read,
  // and the output (null otherwise) says why it could not be read and which version was tombstoned.
  virtual Result<std::shared_ptr<DeleteSecretOutput>> DeleteSecret(
      const DeleteSecretInput& input) = 0;
  virtual Error Delete(const std::string& name) = 0;

  // ---- Listing (list.cpp) ----
  // Whole-table reads, page by page to the end; sealed records, nothing decrypted. A service
  // error or one item that fails conversion (a tombstone included) fails the whole call and no
  // partial list is returned. The conversion failure is returned as it is (ErrSecretTombstoned
  // keeps its identity) unless `failures` is kNamed, which names the item: "secret NAME cannot
  // be read: <error>", so that an operator knows which item to repair or delete.
  enum class ItemFailures { kAsIs, kNamed };
  //
  // Every secret, in scan order; measured as "secret.list".
  virtual Result<std::vector<Secret>> List(ItemFailures failures = ItemFailures::kAsIs) = 0;
  // Every namespace, in scan order.
  virtual Result<std::vector<std::string>> ListNamespaces() = 0;
  // The secrets whose namespace is `secretNamespace`, ascending by name (index namespace_name).
  virtual Result<std::vector<Secret>> ListNamespace(
      const std::string& secretNamespace, ItemFailures failures = ItemFailures::kAsIs) = 0;

  // ---- Everyday listings and checks (prefix_list.cpp, history.cpp, check_put.cpp) ----
  // The secrets whose names start with `prefix` (a plain text prefix; "" is every secret),
  // ascending by name, sealed. Read through the namespace index: one paged query when the prefix
  // holds a "/" (it names its namespace), else one per namespace that starts with it. Failures
  // as List's.
  virtual Result<std::vector<Secret>> ListPrefix(const std::string& prefix,
                                                 ItemFailures failures = ItemFailures::kNamed) = 0;
  // Every version's audit entry, newest first, paged to the end or to `limit` entries (0: no
  // limit; below 0: ErrNegativeLimit); Current marks the one the main item holds. No KMS call.
  // An entry that cannot be read fails the call, naming its version.
  virtual Result<std::vector<HistoryEntry>> History(const std::string& secretName,
                                                    std::int64_t limit) = 0;
  // What Put refuses before its first request (a name with a control character, a value whose
  // items would not fit), for `secret` in clear. No request.
  virtual Error CheckPut(const Secret& secret) const = 0;

  // ---- Consistency check (verify.cpp) ----
  // Reads the three tables (consistent scans, page by page, nothing written) and reports what a
  // read or a listing would trip over: main items lacking what a read needs or carrying a
  // tombstone, current versions whose audit entry is missing, tombstoned or different, names
  // whose namespace has no item, and with `decrypt` current versions that KMS or the cipher
  // cannot open (one KMS Decrypt each). A failed scan ("Can't scan table %s: %s") or a KMS
  // failure that says nothing about the version (network, throttling, server errors: "Can't
  // decrypt secret %s: %s") ends it with that error and no report. Measured as "secret.verify".
  virtual Result<VerifyReport> Verify(bool decrypt) = 0;

  // ---- Provisioning and health (tables.cpp, health.cpp) ----
  // Creates the main, namespaces and audit tables and returns once all three are active. Fails
  // with "Table %s already exists" (the first existing one, in that order) creating nothing;
  // tables created before a failed request stay. Polls DescribeTable with pauses of 1, 2, 4,
  // 8, 8, ... seconds, without an overall limit; `options` supplies the clock, the sleep and
  // progress callbacks. With `options.onlyMissing` it creates only the tables that do not exist
  // (a table another creator makes meanwhile counts as existing) and waits for all three.
  virtual Error CreateTable() = 0;
  virtual Error CreateTable(const CreateTableOptions& options) = 0;
  // Scans each table (Limit 1) and queries the main table. "Can't scan table %s: %s" or "Can't
  // query table %s: %s" with the service error's text.
  virtual Error CheckTable() = 0;
  // Makes a data key under Config.KeyID with a status-check context and decrypts it again. KMS
  // errors are returned unchanged.
  virtual Error CheckKMS() = 0;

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
  virtual Error ListenForUpdates() = 0;
  // Disables the cache (every entry goes), tells the thread to end after its current poll
  // (without waiting for it) and deletes the queue, returning that error. A later call does the
  // same but deletes the queue only if no earlier stop managed to.
  virtual Error StopListeningForUpdates() = 0;
  // Adds a callback for the name; the same callback added twice runs twice. Any state, any
  // thread; a callback may register further callbacks.
  virtual void RegisterSecretUpdateCallback(const std::string& secretName,
                                            SecretUpdateCallback callback) = 0;
  // Adds a callback that runs for every update, before that name's own callbacks; updates whose
  // "updated_at" cannot be read run none.
  virtual void RegisterAnySecretUpdateCallback(AnySecretUpdateCallback callback) = 0;

  // What a program that serves reads from the cache reports about it (manager/listening.h).
  using ListeningStatus = manager::ListeningStatus;
  virtual ListeningStatus ListeningState() const = 0;

  // ---- Lifecycle, for a process about to become another program ----
  // CleanUp for a process that is about to replace itself with another program (execve) and
  // must not wait for the heartbeat's last report: the report of every secret fetched is signed
  // now and returned, for a process that outlives this one to send as it stands (its signature
  // holds for a few minutes), and the heartbeat then stops without sending it. No report (no
  // secret fetched, or no heartbeat): an empty value. The metrics go as with CleanUp. A report
  // that cannot be signed (its role's credentials cannot be had) is the error; the manager is
  // cleaned up all the same. (Declared last, so that the interface's earlier operations keep
  // their places.)
  virtual Result<std::optional<aws::http::Request>> CleanUpHandingOffReport() = 0;

 protected:
  Manager() = default;
};

}  // namespace brimhaven::manager
