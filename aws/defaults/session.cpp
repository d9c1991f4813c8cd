/*
 * Supplies the STS and SSO callers that the lower client layer cannot build itself. NewSession
 * installs CredentialServicesFor as the factory, Session::New calls it when it has to build a
 * credential chain, and the returned factories hold a builder that leads back to NewSession.
 */
#include "aws/defaults/session.h"

#include <utility>

#include "aws/services/sso/role_credentials.h"
#include "aws/services/ssooidc/token_refresher.h"
#include "aws/services/sts/assume_role.h"

namespace brimhaven::aws::defaults {

client::CredentialServices CredentialServicesFor(const aws::Config& resolved,
                                                 const client::SessionOptions& options) {
  // Captures a copy, since the builder can be used after Session::New has moved its own options
  // away.
  const client::SessionBuilder build = [options](const aws::Config& config) {
    return NewSession(config, options);
  };
  client::CredentialServices services;
  services.role_assumer = sts::MakeRoleAssumerFactory(resolved, build);
  services.sso_portal = sso::MakePortalFactory(resolved, build);
  services.sso_oidc = ssooidc::MakeTokenRefresherFactory(resolved, build);
  return services;
}

Result<client::SessionPtr> NewSession(const aws::Config& config) {
  return NewSession(config, client::SessionOptions{});
}

Result<client::SessionPtr> NewSession(const aws::Config& config, client::SessionOptions options) {
  if (!options.credential_services) options.credential_services = CredentialServicesFor;
  return client::Session::New(config, std::move(options));
}

}  // namespace brimhaven::aws::defaults
