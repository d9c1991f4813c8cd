#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "aws/auth/credentials.h"
#include "closer/context.h"
#include "core/export.h"
#include "core/result.h"

namespace brimhaven::aws::auth {

// The IAM Identity Center (SSO) calls that the SSO credential provider needs. The sso and
// ssooidc service clients implement them; keeping them interfaces lets the providers sit below
// the service clients, as RoleAssumer does for STS. Both calls are sent unsigned: the bearer
// token or the client secret is the proof. Errors never contain those secrets.

struct SsoRoleCredentialsParams {
  std::string account_id;
  std::string role_name;
  std::string access_token;  // a secret
};

// The SSO portal (service id "sso").
class BRIMHAVEN_EXPORT SsoPortal {
 public:
  virtual ~SsoPortal() = default;
  // GetRoleCredentials: temporary credentials of the role for the signed-in user.
  virtual Result<Credentials> GetRoleCredentials(const SsoRoleCredentialsParams& params,
                                                 const closer::ContextPtr& context) = 0;
};

struct SsoTokenRefreshParams {
  std::string client_id;
  std::string client_secret;  // a secret
  std::string refresh_token;  // a secret
};

struct SsoRefreshedToken {
  std::string access_token;  // a secret
  std::chrono::seconds expires_in{0};
  std::string refresh_token;  // empty: keep the one the refresh used
};

// SSO-OIDC (service id "sso-oidc").
class BRIMHAVEN_EXPORT SsoOidc {
 public:
  virtual ~SsoOidc() = default;
  // CreateToken with grant type refresh_token.
  virtual Result<SsoRefreshedToken> RefreshToken(const SsoTokenRefreshParams& params,
                                                 const closer::ContextPtr& context) = 0;
};

// Build the clients for `region` (the profile's sso_region). The AWS layer's session wiring
// supplies them, sharing its transport, endpoint settings and retries.
using SsoPortalFactory = std::function<std::shared_ptr<SsoPortal>(const std::string& region)>;
using SsoOidcFactory = std::function<std::shared_ptr<SsoOidc>(const std::string& region)>;

}  // namespace brimhaven::aws::auth
