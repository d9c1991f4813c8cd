/*
 * Builds credentials from environment variables read anew on each call, and reports which half is
 * missing when only one key is set. No expiration is set, even with a session token.
 */
#include "aws/auth/environment_provider.h"

#include "aws/auth/provider_util.h"

namespace brimhaven::aws::auth {

using internal::GetEnv;

Result<Credentials> EnvironmentProvider::Retrieve(const closer::ContextPtr&) {
  auto key = GetEnv("AWS_ACCESS_KEY_ID", *env_);
  // Each key falls back on its own, so AWS_ACCESS_KEY together with AWS_SECRET_ACCESS_KEY is a
  // valid pair.
  if (!key) key = GetEnv("AWS_ACCESS_KEY", *env_);
  auto secret = GetEnv("AWS_SECRET_ACCESS_KEY", *env_);
  if (!secret) secret = GetEnv("AWS_SECRET_KEY", *env_);
  if (!key && !secret) {
    return Error::New("AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY are not set");
  }
  if (!key) return Error::New("AWS_SECRET_ACCESS_KEY is set but AWS_ACCESS_KEY_ID is not");
  if (!secret) return Error::New("AWS_ACCESS_KEY_ID is set but AWS_SECRET_ACCESS_KEY is not");
  Credentials credentials;
  credentials.access_key_id = *key;
  credentials.secret_access_key = *secret;
  // An unset token is no error: long-term keys have none.
  credentials.session_token = GetEnv("AWS_SESSION_TOKEN", *env_).value_or("");
  credentials.provider_name = "EnvironmentProvider";
  return credentials;
}

}  // namespace brimhaven::aws::auth
