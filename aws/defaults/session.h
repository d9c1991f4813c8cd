#pragma once

#include "aws/client/session.h"
#include "aws/config.h"
#include "core/result.h"

namespace brimhaven::aws::defaults {

// The credential services of the default chain built on this layer's own clients: STS for
// assumed roles and web identity, the SSO portal and SSO-OIDC for SSO profiles, each on a session
// that NewSession builds from `resolved` and `options`, so that it shares their transport,
// endpoints and retries.
client::CredentialServices CredentialServicesFor(const aws::Config& resolved,
                                                 const client::SessionOptions& options);

// The one builder of sessions: a session whose default credential chain reaches STS and SSO
// through this layer's clients, and whose credential services build theirs here too. What every
// program and the library use; client::Session::New, the resolving step it ends with, is called
// directly only by tests that wire the chain themselves (options.credential_services). An
// options.credential_services that is already set is kept.
Result<client::SessionPtr> NewSession(const aws::Config& config);
Result<client::SessionPtr> NewSession(const aws::Config& config, client::SessionOptions options);

}  // namespace brimhaven::aws::defaults
