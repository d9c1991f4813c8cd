#pragma once

#include <string>

#include "aws/auth/credentials.h"
#include "aws/auth/role_assumer.h"
#include "aws/auth/sso_clients.h"
#include "aws/http/transport.h"
#include "core/env.h"

namespace brimhaven::aws::auth {

struct DefaultChainOptions {
  // Builds the STS callers of the profile and web identity providers (the STS client supplies
  // it). Without it those providers report that STS is unavailable.
  RoleAssumerFactory role_assumer_factory;
  // For the container and instance metadata providers. Null: http::DefaultTransport().
  http::TransportPtr transport;
  // Empty: AWS_PROFILE, else "default".
  std::string profile;
  // The STS region when the profile names none. Empty: AWS_REGION, AWS_DEFAULT_REGION, else
  // "us-east-1".
  std::string region;
  // The SSO portal and SSO-OIDC clients of SSO profiles (see ProfileProviderOptions).
  SsoPortalFactory sso_portal_factory;
  SsoOidcFactory sso_oidc_factory;
  // The variables of the environment, web identity, container and instance metadata steps and
  // of the STS region. Null: the real one.
  os::EnvPtr env;
};

// The SDKs' default credential chain, in order: environment, shared profile, web identity from
// the environment, container, EC2 instance metadata. Temporary credentials are cached and renewed
// before expiry. Lazy: nothing is read or sent until the first Retrieve.
CredentialsProviderPtr DefaultChain(DefaultChainOptions options = {});

}  // namespace brimhaven::aws::auth
