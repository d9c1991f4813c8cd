#pragma once

// The state and private steps of the library's one Manager. Not installed: nothing here is part
// of the interface, so that it may change without changing any embedder's build.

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
#include "core/result.h"
#include "core/thread_safety.h"
#include "internal/envelope/envelopeiface/enveloper.h"
#include "internal/secret/changeset.h"
#include "internal/stat/statiface/api.h"
#include "logging/logger.h"
#include "manager/client_loader.h"
#include "manager/config.h"
#include "manager/create_table_options.h"
#include "manager/errors.h"
#include "manager/listening.h"
#include "manager/manager.h"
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

// The Manager that New, Open and NewWithCollaborators build. Its operations are defined in the
// file of each (read.cpp, write.cpp, ...), as the interface's comments say.
class ManagerImpl final : public Manager {
 public:
  // Builds a manager over an already completed configuration with the given collaborators.
  // For tests and embedders; the heartbeat loop starts when an inventory client is given.
  static std::shared_ptr<ManagerImpl> NewWithCollaborators(manager::Config completedConfig,
                                                           Collaborators collaborators);

  ~ManagerImpl() override;

  const manager::Config& Config() const override { return config_; }
  const logging::LoggerPtr& Logger() const override { return logger_; }

  std::string TableName() const override;
  std::string AuditTableName() const override;
  std::string NamespaceTableName() const override;
  Error CleanUp() override;
  Result<std::optional<aws::http::Request>> CleanUpHandingOffReport() override;
  void FlushHeartbeat(const closer::ContextPtr& ctx) override;
  Error Seal(Secret* secret) override;
  Error Decrypt(Secret* secret) override;
  Result<std::shared_ptr<const Secret>> Get(const std::string& secretName) override;
  std::shared_ptr<const Secret> GetIfCached(const std::string& secretName) override;
  Result<std::shared_ptr<Secret>> GetVersion(const std::string& secretName,
                                             std::int64_t version) override;
  Result<VersionsPage> GetVersionsEncrypted(const std::string& secretName, std::int64_t limit,
                                            std::int64_t offsetKey) override;
  Result<std::shared_ptr<Secret>> GetEncrypted(const std::string& secretName) override;
  Result<bool> Exist(const std::string& secretName) override;
  Result<std::set<std::string>> CrossEnvironmentSecretsSet(
      const std::vector<std::string>& secretNames) override;
  Error Put(Secret& secret) override;
  Error Post(Secret& secret) override;
  Error Patch(PatchInput& input) override;
  Result<std::shared_ptr<RevertSecretOutput>> RevertSecret(const RevertSecretInput& input) override;
  Error Revert(const std::string& name, std::int64_t version) override;
  Result<std::shared_ptr<CopySecretOutput>> CopySecret(const CopySecretInput& input) override;
  Error Copy(const std::string& source, const std::string& destination) override;
  Result<std::shared_ptr<DeleteSecretOutput>> DeleteSecret(const DeleteSecretInput& input) override;
  Error Delete(const std::string& name) override;
  Result<std::vector<Secret>> List(ItemFailures failures = ItemFailures::kAsIs) override;
  Result<std::vector<std::string>> ListNamespaces() override;
  Result<std::vector<Secret>> ListNamespace(const std::string& secretNamespace,
                                            ItemFailures failures = ItemFailures::kAsIs) override;
  Result<std::vector<Secret>> ListPrefix(const std::string& prefix,
                                         ItemFailures failures = ItemFailures::kNamed) override;
  Result<std::vector<HistoryEntry>> History(const std::string& secretName,
                                            std::int64_t limit) override;
  Error CheckPut(const Secret& secret) const override;
  Result<VerifyReport> Verify(bool decrypt) override;
  Error CreateTable() override;
  Error CreateTable(const CreateTableOptions& options) override;
  Error CheckTable() override;
  Error CheckKMS() override;
  Error ListenForUpdates() override;
  Error StopListeningForUpdates() override;
  void RegisterSecretUpdateCallback(const std::string& secretName,
                                    SecretUpdateCallback callback) override;
  void RegisterAnySecretUpdateCallback(AnySecretUpdateCallback callback) override;

  ListeningStatus ListeningState() const override;

 private:
  Result<DeleteSecretOutput> deleteUnreadable(const DeleteSecretInput& input,
                                              const aws::dynamodb::AttributeMap& item,
                                              const Error& unreadable);
  friend struct ManagerTestPeer;
  friend class Manager;  // Open wires the report credentials in
  ManagerImpl() = default;
  static std::shared_ptr<ManagerImpl> assemble(manager::Config cfg,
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
  Result<std::shared_ptr<Secret>> QueryOne(const aws::dynamodb::QueryInput& input);

  // Listing (list.cpp): runs a prepared Query through all its pages.
  Result<std::vector<Secret>> querySecrets(const aws::dynamodb::QueryInput& input,
                                           ItemFailures failures = ItemFailures::kAsIs);

  // Provisioning and health (tables.cpp, health.cpp).
  Result<bool> tableExists(const std::string& name);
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
  // Revert's main write with its retries (revert.cpp).
  Error makeRevertedVersionCurrent(Secret& version, std::int64_t& currentVersion,
                                   const std::string& name);
  // Links the audit entry of `secret`'s version to `prevSecretVersion`, only while the entry
  // exists; returns the previous_version it replaced (0: none).
  Result<std::int64_t> setPreviousVersion(const Secret& secret, std::int64_t prevSecretVersion);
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
  Mutex heartbeat_lock_;
  std::thread heartbeat_thread_ BRIMHAVEN_GUARDED_BY(heartbeat_lock_);

  // Update listening, with the cache that Get reads through (update_listener.h).
  std::shared_ptr<UpdateListener> listener_;
};

}  // namespace brimhaven::manager
