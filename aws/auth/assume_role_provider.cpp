/*
 * Gets role credentials through a stack of providers built once in the constructor: a memory cache
 * outermost, a disk cache below it when a file is configured, and at the bottom a fetcher that
 * calls STS. Retrieve and Expire enter at the memory cache, which goes down the stack only when it
 * needs a renewal. The fetcher keeps no credentials, but it does remember an MFA failure for as
 * long as it lives.
 */
#include "aws/auth/assume_role_provider.h"

#include "aws/auth/role_disk_cache.h"
#include "core/format.h"
#include "core/secure_bytes.h"
#include "core/thread_safety.h"

namespace brimhaven::aws::auth {

namespace {

// One AssumeRole call per Retrieve; the cache in front of it decides when.
class AssumeRoleFetcher : public CredentialsProvider {
 public:
  AssumeRoleFetcher(AssumeRoleOptions options, RoleAssumerPtr assumer)
      : options_(std::move(options)), assumer_(std::move(assumer)) {}

  Result<Credentials> Retrieve(const closer::ContextPtr& context) override {
    // A null assumer is accepted at construction and reported here, on first use.
    if (!assumer_) {
      return Errorf("no STS client is available to assume role %s", options_.role_arn);
    }
    AssumeRoleParams params;
    params.role_arn = options_.role_arn;
    params.role_session_name =
        options_.role_session_name.empty() ? DefaultRoleSessionName() : options_.role_session_name;
    params.external_id = options_.external_id;
    params.duration = options_.duration;
    if (!options_.mfa_serial.empty()) {
      // A failure kept by an earlier call ends this one before the user is prompted or STS is
      // called. Nothing resets it, so a new attempt needs a new provider.
      if (Error failed = MfaFailure(); !failed.ok()) return failed;
      // Asked for before anything is sent: without a code there is no request to make.
      auto code = options_.mfa_code_reader ? options_.mfa_code_reader(options_.mfa_serial)
                                           : ReadMfaCodeFromTerminal(options_.mfa_serial);
      if (!code.ok()) return RememberMfaFailure(code.error());
      params.serial_number = options_.mfa_serial;
      params.token_code = std::move(*code);
      auto credentials = assumer_->AssumeRole(params, context);
      // Wiped before the result is looked at, so that each return below leaves no code in params.
      Wipe(params.token_code);
      // A refused code stays refused: the user is not asked again by every call of this run.
      if (!credentials.ok() && credentials.error().IsAWSService()) {
        return RememberMfaFailure(credentials.error());
      }
      if (!credentials.ok()) return credentials.error();
      credentials->provider_name = "AssumeRoleProvider";
      return credentials;
    }
    auto credentials = assumer_->AssumeRole(params, context);
    if (!credentials.ok()) return credentials.error();
    credentials->provider_name = "AssumeRoleProvider";
    return credentials;
  }

 private:
  Error MfaFailure() {
    MutexLock lock(mutex_);
    return mfa_failure_;
  }
  Error RememberMfaFailure(Error error) {
    MutexLock lock(mutex_);
    mfa_failure_ = error;
    return error;
  }

  AssumeRoleOptions options_;
  RoleAssumerPtr assumer_;
  Mutex mutex_;
  Error mfa_failure_ BRIMHAVEN_GUARDED_BY(mutex_);  // the first failure to get MFA credentials
};

}  // namespace

AssumeRoleProvider::AssumeRoleProvider(AssumeRoleOptions options, RoleAssumerPtr assumer,
                                       CachingOptions caching) {
  // Equal windows leave no advisory phase: callers use the cached credentials until the window
  // opens, then wait for the renewal. With 5 minutes and a one-hour session that is minute 55; a
  // 40-minute window is cut by the cache to half the session, 30 minutes.
  if (options.renewal_window) {
    caching.advisory_window = *options.renewal_window;
    caching.mandatory_window = *options.renewal_window;
  }
  // Copied out first, because options is moved into the fetcher next.
  std::filesystem::path disk_cache_file = options.disk_cache_file;
  CredentialsProviderPtr fetcher =
      std::make_shared<AssumeRoleFetcher>(std::move(options), std::move(assumer));
  if (!disk_cache_file.empty()) {
    RoleDiskCacheOptions disk;
    disk.env = caching.env;
    fetcher = std::make_shared<RoleDiskCache>(std::move(disk_cache_file), std::move(fetcher),
                                              std::move(disk));
  }
  cache_ = std::make_shared<CachingProvider>(std::move(fetcher), std::move(caching));
}

Result<Credentials> AssumeRoleProvider::Retrieve(const closer::ContextPtr& context) {
  return cache_->Retrieve(context);
}

void AssumeRoleProvider::Expire(const Credentials& refused) { cache_->Expire(refused); }

std::string DefaultRoleSessionName() {
  // A clock reading of 1700000000123 ms gives "brimhaven-1700000000123". Two calls within one
  // millisecond get the same name.
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  return "brimhaven-" + std::to_string(millis);
}

}  // namespace brimhaven::aws::auth
