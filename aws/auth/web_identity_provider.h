#pragma once

#include <optional>
#include <string>

#include "aws/auth/credentials.h"
#include "aws/auth/role_assumer.h"
#include "core/env.h"

namespace brimhaven::aws::auth {

struct WebIdentityOptions {
  std::string role_arn;
  std::string token_file;
  std::string role_session_name;  // empty: "brimhaven-<milliseconds since the epoch>"
  std::optional<std::chrono::seconds> duration;
};

// Exchanges the token in `token_file` (read anew on each Retrieve, as it rotates) for role
// credentials through STS AssumeRoleWithWebIdentity (unsigned). Wrap it in a CachingProvider.
class WebIdentityProvider : public CredentialsProvider {
 public:
  WebIdentityProvider(WebIdentityOptions options, RoleAssumerPtr assumer);
  Result<Credentials> Retrieve(const closer::ContextPtr& context) override;

 private:
  WebIdentityOptions options_;
  RoleAssumerPtr assumer_;
};

// `env`'s AWS_WEB_IDENTITY_TOKEN_FILE, AWS_ROLE_ARN, AWS_ROLE_SESSION_NAME; nullopt when the token
// file or the role is not set.
std::optional<WebIdentityOptions> WebIdentityOptionsFromEnvironment(
    const os::Env& env = *os::RealEnv());

}  // namespace brimhaven::aws::auth
