#pragma once

#include "aws/auth/credentials.h"
#include "core/error.h"

namespace brimhaven::aws::client {

// Whether a service refused a request because the credentials that signed it (`used`) have
// expired or were revoked: ExpiredTokenException, ExpiredToken, RequestExpired, and, for
// temporary credentials only, InvalidClientTokenId and UnrecognizedClientException (a session
// the service ended early; for long-term keys these mean a wrong key, which new credentials from
// the same source would not mend).
bool IsExpiredCredentials(const Error& error, const auth::Credentials& used);

}  // namespace brimhaven::aws::client
