/*
 * Lets tests set and read private state of the configuration, the manager and its secrets. The
 * configuration helpers are used before a manager is built, while the others act on a live one by
 * casting the interface down to its implementation.
 */
#pragma once

// Access to the manager's internals for its tests.

#include <memory>
#include <string>

#include "manager/config.h"
#include "manager/manager_impl.h"
#include "manager/update_listener.h"

namespace brimhaven::manager {

struct ConfigTestPeer {
  static void SetPrimaryRegion(Config& c, std::string region) {
    c.primaryRegion_ = std::move(region);
  }
  static void SetKMSKey(Config& c, resource::KMSKey key) { c.kmsKey_ = std::move(key); }
};

// The cast below is unchecked, so passing a Manager of any other class would be undefined
// behaviour.
struct ManagerTestPeer {
  // Every Manager is the library's one implementation.
  static ManagerImpl& Impl(Manager& m) { return static_cast<ManagerImpl&>(m); }
  static clientLoader& Loader(Manager& m) { return *Impl(m).clientLoader_; }
  static void SetReportCredentials(Manager& m,
                                   std::vector<aws::auth::CredentialsProviderPtr> credentials) {
    Impl(m).report_credentials_ = std::move(credentials);
  }
  // Installs a new, empty cache instead of switching the old one on, so a pointer obtained earlier
  // from Cache no longer refers to the one in use.
  static void EnableCache(Manager& m) { Impl(m).listener_->ReplaceCache(cache::Enabled()); }
  static void DisableCache(Manager& m) { Impl(m).listener_->ReplaceCache(std::make_shared<cache>()); }
  static std::shared_ptr<cache> Cache(Manager& m) { return Impl(m).listener_->CurrentCache(); }
  static Error CleanUpSecretColumns(Manager& m, const std::string& name) {
    return Impl(m).cleanUpSecretColumns(closer::Background(), name);
  }
  static Result<std::shared_ptr<Secret>> GetVersionRaw(Manager& m, const std::string& name,
                                                       std::int64_t version) {
    return Impl(m).getVersion(name, version);
  }
  // Fills in the sealed fields directly with no encryption, so the result can be decrypted only if
  // the given bytes really belong together.
  static Secret Sealed(std::string name, std::int64_t updatedAt,
                       std::vector<std::uint8_t> ciphertext, std::vector<std::uint8_t> key,
                       std::string keyARN) {
    Secret s;
    s.Name = std::move(name);
    s.UpdatedAt = updatedAt;
    s.KeyARN = std::move(keyARN);
    s.ciphertext_ = std::move(ciphertext);
    s.key_ = std::move(key);
    return s;
  }
};

}  // namespace brimhaven::manager
