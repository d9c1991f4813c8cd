#pragma once

#include <memory>

#include "aws/auth/sso_clients.h"
#include "aws/client/session.h"
#include "aws/config.h"
#include "aws/services/ssooidc/client.h"

namespace brimhaven::aws::ssooidc {

// An auth::SsoOidc (for the SSO token provider) backed by an SSO-OIDC client: CreateToken with
// grant type refresh_token.
class TokenRefresher : public auth::SsoOidc {
 public:
  explicit TokenRefresher(std::shared_ptr<API> oidc);
  Result<auth::SsoRefreshedToken> RefreshToken(const auth::SsoTokenRefreshParams& params,
                                               const closer::ContextPtr& context) override;

 private:
  std::shared_ptr<API> oidc_;
};

// Builds SSO-OIDC clients for the credential chain: each one on a session that `build` makes
// from `base` (its transport, endpoint and retry settings) with the given region (the
// sso-session's sso_region), sending unsigned requests.
auth::SsoOidcFactory MakeTokenRefresherFactory(const aws::Config& base,
                                               client::SessionBuilder build);

}  // namespace brimhaven::aws::ssooidc
