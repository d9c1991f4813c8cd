#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "aws/auth/credentials.h"
#include "core/env.h"
#include "core/thread_safety.h"

namespace brimhaven::aws::auth {

// The AssumeRole arguments of a role profile that name its entry in the AWS CLI's cache of
// assumed-role credentials. Optional members are present exactly when the profile sets them.
struct RoleCacheKeyArgs {
  std::string role_arn;
  std::optional<std::string> role_session_name;  // only a configured, non-empty name
  std::optional<std::string> external_id;
  std::optional<std::string> serial_number;  // mfa_serial
  std::optional<std::int64_t> duration_seconds;
};

// The cache key as the AWS CLI derives it: the arguments as a JSON object with the AssumeRole
// member names (DurationSeconds, ExternalId, RoleArn, RoleSessionName, SerialNumber), keys
// sorted, written the way Python's json.dumps writes it by default (", " and ": " separators,
// every non-ASCII character as a \uXXXX escape, DurationSeconds as a number), then the lowercase
// hex SHA-1 of that text. A generated session name is not part of the key, so every run of the
// same profile finds the same entry.
std::string RoleCacheKey(const RoleCacheKeyArgs& args);

// ~/.aws/cli/cache/<key>.json
std::filesystem::path RoleCacheFile(const std::string& key, const os::Env& env = *os::RealEnv());

struct RoleDiskCacheOptions {
  // An entry with less time than this before expiry is ignored (the AWS CLI's window).
  std::chrono::seconds expiry_window = std::chrono::minutes(15);
  os::EnvPtr env;  // its wall clock; null: the real one
};

// Assumed-role credentials shared between runs through one file of the AWS CLI's cache: the
// AssumeRole answer's {"Credentials": {AccessKeyId, SecretAccessKey, SessionToken, Expiration}}.
// Retrieve returns the file's credentials while they are fresh; otherwise it asks `inner` and
// rewrites the file (atomically, mode 0600; a failed write only costs the next run a fetch).
// Within one process, fetches for the same cache are taken one at a time and the file is read
// again first, so credential chains built side by side (and their MFA prompts) share one fetch.
// Unreadable or malformed entries count as absent. Put a CachingProvider in front of it.
class RoleDiskCache : public CredentialsProvider {
 public:
  RoleDiskCache(std::filesystem::path file, CredentialsProviderPtr inner,
                RoleDiskCacheOptions options = {});
  Result<Credentials> Retrieve(const closer::ContextPtr& context) override;
  // From then on an entry holding `refused` counts as absent, so the next Retrieve fetches
  // anew (and rewrites the file).
  void Expire(const Credentials& refused) override;

 private:
  std::optional<Credentials> ReadFresh() const;

  std::filesystem::path file_;
  CredentialsProviderPtr inner_;
  RoleDiskCacheOptions options_;
  mutable Mutex refused_lock_;
  std::string refused_key_id_
      BRIMHAVEN_GUARDED_BY(refused_lock_);  // not a secret (an access key id)
};

}  // namespace brimhaven::aws::auth
