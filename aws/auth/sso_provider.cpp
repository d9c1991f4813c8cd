/*
 * Exchanges an SSO access token for role credentials on each Retrieve: the token provider supplies
 * the token, the portal client trades it, and failures of either are returned to the caller.
 */
#include "aws/auth/sso_provider.h"

#include "core/format.h"
#include "core/secure_bytes.h"

namespace brimhaven::aws::auth {

SsoProvider::SsoProvider(SsoProviderOptions options) : options_(std::move(options)) {}

Result<Credentials> SsoProvider::Retrieve(const closer::ContextPtr& context) {
  if (!options_.token || !options_.portal) {
    return Errorf("profile %q uses SSO but no SSO portal client is available", options_.profile);
  }
  auto token = options_.token->AccessToken(context);
  if (!token.ok()) return token.error();
  SsoRoleCredentialsParams params;
  params.account_id = options_.account_id;
  params.role_name = options_.role_name;
  params.access_token = std::move(*token);
  auto credentials = options_.portal->GetRoleCredentials(params, context);
  // Wiped before the result is examined, so the success and error paths both drop this copy of the
  // token.
  Wipe(params.access_token);
  if (!credentials.ok()) {
    const Error& error = credentials.error();
    // Only a 401 from the service turns into a sign-in request; other errors pass through
    // unchanged, since signing in again would not cure them.
    if (error.IsAWSService() && error.http_status() == 401) {
      return SsoSignInError(options_.profile, "the SSO portal refused the cached access token (" +
                                                  error.code() + ")");
    }
    return error;
  }
  credentials->provider_name = "SsoProvider";
  return credentials;
}

}  // namespace brimhaven::aws::auth
