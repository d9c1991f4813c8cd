#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/env.h"
#include "core/result.h"

namespace brimhaven::aws::auth {

// One entry of the SSO token cache that the AWS CLI's `aws sso login` writes under
// ~/.aws/sso/cache/. The secrets are wiped when the entry dies; never log or format them.
struct SsoToken {
  std::string start_url;                             // "startUrl"
  std::string region;                                // "region"
  std::string access_token;                          // "accessToken" (secret)
  std::chrono::system_clock::time_point expires_at;  // "expiresAt"
  // The OIDC client registration and refresh token (sso-session logins only).
  std::string client_id;                // "clientId"
  std::string client_secret;            // "clientSecret" (secret)
  std::string registration_expires_at;  // "registrationExpiresAt", kept as written
  std::string refresh_token;            // "refreshToken" (secret)

  SsoToken() = default;
  SsoToken(const SsoToken&) = default;
  SsoToken& operator=(const SsoToken&) = default;
  ~SsoToken();
};

// ~/.aws/sso/cache/<lowercase hex SHA-1 of `key`>.json, where `key` is the sso-session's name, or
// the start URL for legacy profiles that name no session.
std::filesystem::path SsoTokenCacheFile(std::string_view key, const os::Env& env = *os::RealEnv());

// Reads an entry. A file that is missing is an error that IsMissingSsoToken recognises; a file
// that is not a token document, or lacks accessToken or expiresAt, is an error naming the file
// (and never quoting it).
Result<SsoToken> ReadSsoToken(const std::filesystem::path& file);
bool IsMissingSsoToken(const Error& error);

// Writes an entry in the CLI's format (camelCase keys, times as "2026-12-16T12:00:00Z"),
// atomically, mode 0600.
Error WriteSsoToken(const std::filesystem::path& file, const SsoToken& token);

}  // namespace brimhaven::aws::auth
