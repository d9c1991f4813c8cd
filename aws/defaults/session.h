#pragma once

#include "aws/client/session.h"
#include "aws/config.h"
#include "core/result.h"

namespace brimhaven::aws::defaults {

// The credential services of the default chain built on this layer's own clients: STS for
// assumed roles and web identity, the SSO portal and SSO-OIDC for SSO profiles, each on a session
// sharing `resolved`'s transport, endpoints and retries.
client::CredentialServices CredentialServicesFor(const aws::Config& resolved,
                                                 const client::SessionOptions& options);

// A session whose default credential chain reaches STS and SSO through this layer's clients:
// what a program uses unless it wires the chain itself (client::Session::New with
// options.credential_services). An options.credential_services that is already set is kept.
Result<client::SessionPtr> NewSession(const aws::Config& config);
Result<client::SessionPtr> NewSession(const aws::Config& config, client::SessionOptions options);

}  // namespace brimhaven::aws::defaults
