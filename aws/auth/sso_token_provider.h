#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "aws/auth/sso_clients.h"
#include "closer/context.h"
#include "core/env.h"
#include "core/result.h"

namespace brimhaven::aws::auth {

struct SsoTokenOptions {
  std::string profile;  // names the profile in errors and in the sign-in advice
  // The [sso-session] the profile names; empty for a legacy profile, whose token is cached under
  // its start URL and is never refreshed.
  std::string session_name;
  std::string start_url;
  std::string region;
  // Refreshes the tokens of sso-session profiles; null: no refresh.
  std::shared_ptr<SsoOidc> oidc;
  // A token this close to its expiry is refreshed first (the SDKs' window).
  std::chrono::seconds refresh_window = std::chrono::minutes(5);
  // Empty: SsoTokenCacheFile of the session name (or of the start URL), under the HOME of `env`.
  std::filesystem::path cache_file;
  os::EnvPtr env;  // its HOME and its wall clock; null: the real one
};

// The access token of an SSO sign-in, read from the token cache that the AWS CLI's
// `aws sso login` fills. For sso-session profiles a token that has expired, or expires within
// the refresh window, is refreshed through SSO-OIDC CreateToken with the cached client
// registration and refresh token, and the cache file is rewritten (atomically, mode 0600; a
// failed write only costs the next process a refresh). When refreshing fails, the file is read
// again (refresh tokens work once: another process or credential chain may have refreshed first
// and rewritten it), and otherwise a token that has not yet expired is still used. A missing,
// unreadable or expired token that cannot be refreshed fails with an error that names the
// profile and says how to sign in again; no error or log ever contains a token or the client
// secret. Calls from several threads of one instance take turns, so it refreshes once.
class SsoTokenProvider {
 public:
  explicit SsoTokenProvider(SsoTokenOptions options);
  Result<std::string> AccessToken(const closer::ContextPtr& context);

 private:
  std::chrono::system_clock::time_point Now() const;
  Error SignInAgain(const std::string& why) const;

  SsoTokenOptions options_;
  std::mutex mutex_;  // serialises reading, refreshing and rewriting the cache file
};

// The error every SSO failure that a new sign-in mends ends with:
//   profile "<profile>": <why>; sign in again with "aws sso login --profile <profile>"
Error SsoSignInError(const std::string& profile, const std::string& why);

}  // namespace brimhaven::aws::auth
