#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "aws/auth/caching_provider.h"
#include "aws/auth/credentials.h"
#include "aws/auth/mfa_prompt.h"
#include "aws/auth/role_assumer.h"

namespace brimhaven::aws::auth {

struct AssumeRoleOptions {
  std::string role_arn;
  std::string role_session_name;  // empty: "brimhaven-<milliseconds since the epoch>"
  std::string external_id;
  std::optional<std::chrono::seconds> duration;  // unset: STS's default (3600 s)
  // Renew this long before the credentials expire. Unset: the SDK default windows of
  // CachingProvider (15 min advisory, 10 min mandatory).
  std::optional<std::chrono::seconds> renewal_window;
  // MFA: each AssumeRole sends this device and a code that `mfa_code_reader` asks for.
  std::string mfa_serial;
  MfaCodeReader mfa_code_reader;  // null: ReadMfaCodeFromTerminal
  // Non-empty: the credentials are also kept in this file of the AWS CLI's role cache, so later
  // runs reuse them (see RoleDiskCache).
  std::filesystem::path disk_cache_file;
};

// STS assume-role credentials over `assumer`. Lazy: nothing is sent until the first Retrieve;
// then the credentials are cached and renewed before they expire. Thread-safe.
class AssumeRoleProvider : public CredentialsProvider {
 public:
  AssumeRoleProvider(AssumeRoleOptions options, RoleAssumerPtr assumer,
                     CachingOptions caching = {});
  Result<Credentials> Retrieve(const closer::ContextPtr& context) override;
  void Expire(const Credentials& refused) override;

 private:
  std::shared_ptr<CachingProvider> cache_;
};

// "brimhaven-<milliseconds since the epoch>": the session name used when none is configured.
std::string DefaultRoleSessionName();

}  // namespace brimhaven::aws::auth
