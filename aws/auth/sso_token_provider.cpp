/*
 * Hands out the access token of a cached SSO sign-in, renewing it through SSO-OIDC when it is
 * about to expire. Each call reads the cache file afresh, so the file and not the object holds the
 * current token, and a sign-in made in between is picked up. A renewed token goes back into that
 * file for later calls. Failures that a new sign-in mends go through SsoSignInError, while a
 * context error from the refresh is passed on unchanged.
 */
#include "aws/auth/sso_token_provider.h"

#include "aws/auth/provider_util.h"
#include "aws/auth/sso_token_cache.h"
#include "core/format.h"
#include "core/secure_bytes.h"

namespace brimhaven::aws::auth {

namespace {

// Why a refresh cannot even be tried; empty when it can.
std::string CannotRefresh(const SsoTokenOptions& options, const SsoToken& token,
                          std::chrono::system_clock::time_point now) {
  if (options.session_name.empty()) return "legacy SSO profiles cannot refresh their token";
  if (!options.oidc) return "no SSO-OIDC client is available to refresh it";
  // All three values go into the refresh request, so a single empty one rules it out.
  if (token.refresh_token.empty() || token.client_id.empty() || token.client_secret.empty()) {
    return "the cached sign-in holds no refresh token";
  }
  // Only a date that parses and has passed blocks the refresh; an empty or unparsable one lets the
  // attempt go ahead.
  if (!token.registration_expires_at.empty()) {
    auto registration = internal::ParseTimestamp(token.registration_expires_at);
    if (registration.ok() && *registration <= now) {
      return "the client registration of the cached sign-in has expired";
    }
  }
  return "";
}

}  // namespace

Error SsoSignInError(const std::string& profile, const std::string& why) {
  return Errorf("profile %q: %s; sign in again with \"aws sso login --profile %s\"", profile, why,
                profile);
}

SsoTokenProvider::SsoTokenProvider(SsoTokenOptions options) : options_(std::move(options)) {
  // Must come first: the default cache path below dereferences env.
  options_.env = os::EnvOrReal(std::move(options_.env));
  if (options_.cache_file.empty()) {
    options_.cache_file = SsoTokenCacheFile(
        options_.session_name.empty() ? options_.start_url : options_.session_name, *options_.env);
  }
}

std::chrono::system_clock::time_point SsoTokenProvider::Now() const { return options_.env->Now(); }

Error SsoTokenProvider::SignInAgain(const std::string& why) const {
  return SsoSignInError(options_.profile, why);
}

Result<std::string> SsoTokenProvider::AccessToken(const closer::ContextPtr& context) {
  // Held across the network call too, so a waiting thread then reads the file its predecessor
  // rewrote instead of spending the same refresh token again.
  std::lock_guard<std::mutex> lock(mutex_);
  auto token = ReadSsoToken(options_.cache_file);
  if (!token.ok()) {
    if (IsMissingSsoToken(token.error())) {
      return SignInAgain(Sprintf("no SSO sign-in is cached (%s)", options_.cache_file.string()));
    }
    return SignInAgain(token.error().message());
  }
  auto now = Now();
  // With the default window of 5 minutes, a token with 6 minutes left is returned here, while one
  // with exactly 5 goes on to the refresh.
  if (token->expires_at - now > options_.refresh_window) return token->access_token;

  const bool expired = token->expires_at <= now;
  std::string why = CannotRefresh(options_, *token, now);
  if (why.empty()) {
    SsoTokenRefreshParams params;
    params.client_id = token->client_id;
    params.client_secret = token->client_secret;
    params.refresh_token = token->refresh_token;
    auto refreshed = options_.oidc->RefreshToken(params, context);
    Wipe(params.client_secret);
    Wipe(params.refresh_token);
    if (refreshed.ok() && !refreshed->access_token.empty()) {
      // Starting from a copy keeps the client registration, which the next refresh needs.
      SsoToken renewed = *token;
      renewed.start_url = options_.start_url;
      renewed.region = options_.region;
      renewed.access_token = refreshed->access_token;
      // The clock is read again because the lifetime counts from the answer, not from the start of
      // the call.
      renewed.expires_at = Now() + refreshed->expires_in;
      if (!refreshed->refresh_token.empty()) renewed.refresh_token = refreshed->refresh_token;
      Wipe(refreshed->access_token);
      Wipe(refreshed->refresh_token);
      // The renewed token works for this process whether or not the cache takes it.
      (void)WriteSsoToken(options_.cache_file, renewed);
      return renewed.access_token;
    }
    if (!refreshed.ok() && internal::IsContextError(refreshed.error())) return refreshed.error();
    // Refresh tokens are used once: another credential chain of this process, or another
    // process, may have refreshed with ours first and rewritten the file.
    auto reread = ReadSsoToken(options_.cache_file);
    // The same access token would mean that nobody else has renewed it.
    if (reread.ok() && reread->access_token != token->access_token && reread->expires_at > Now()) {
      return reread->access_token;
    }
    why = refreshed.ok() ? "the refresh answered without an access token"
                         : "refreshing it failed: " + refreshed.error().message();
  }
  // Reached when no refresh was possible or it failed: a token with 3 minutes left is still
  // served, and `why` is dropped.
  if (!expired) return token->access_token;
  return SignInAgain(Sprintf("the SSO access token expired at %s and %s",
                             internal::FormatTimestamp(token->expires_at), why));
}

}  // namespace brimhaven::aws::auth
