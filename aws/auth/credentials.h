#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "closer/context.h"
#include "core/export.h"
#include "core/result.h"

namespace brimhaven::aws::auth {

// AWS credentials. Never log or format them: no operator<<, no FormatArg.
struct BRIMHAVEN_EXPORT Credentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;  // empty for long-term keys
  // When temporary credentials stop working; absent for long-term keys.
  std::optional<std::chrono::system_clock::time_point> expiration;
  std::string provider_name;  // e.g. "EnvironmentProvider", for diagnostics

  bool HasKeys() const { return !access_key_id.empty() && !secret_access_key.empty(); }
};

// A source of credentials. Retrieve may do I/O (files, HTTP, STS) and may be called from several
// threads; providers that fetch temporary credentials are wrapped in a caching provider that
// renews them before they expire. Errors never contain secret values.
class BRIMHAVEN_EXPORT CredentialsProvider {
 public:
  virtual ~CredentialsProvider() = default;
  virtual Result<Credentials> Retrieve(const closer::ContextPtr& context) = 0;
  // The service refused `refused` (credentials this provider returned) as expired while they
  // still looked valid: a provider that keeps credentials drops these, if it still holds them,
  // so that the next Retrieve fetches new ones; one that wraps others passes the word on. The
  // default keeps nothing and does nothing. Any thread; never blocks on I/O.
  virtual void Expire(const Credentials& refused) { (void)refused; }
};

// Whether two credentials are the same key pair and session.
inline bool SameCredentials(const Credentials& a, const Credentials& b) {
  return a.access_key_id == b.access_key_id && a.session_token == b.session_token;
}

using CredentialsProviderPtr = std::shared_ptr<CredentialsProvider>;

}  // namespace brimhaven::aws::auth
