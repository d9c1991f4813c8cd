#pragma once

#include <memory>
#include <string>

#include "aws/auth/credentials.h"
#include "aws/auth/sso_clients.h"
#include "aws/auth/sso_token_provider.h"

namespace brimhaven::aws::auth {

struct SsoProviderOptions {
  std::string profile;  // names the profile in errors
  std::string account_id;
  std::string role_name;
  std::shared_ptr<SsoTokenProvider> token;
  std::shared_ptr<SsoPortal> portal;
};

// Role credentials of an IAM Identity Center (SSO) profile: the signed-in user's access token
// (SsoTokenProvider) exchanged through the SSO portal's GetRoleCredentials on every Retrieve.
// Wrap it in a CachingProvider, which keeps the credentials until shortly before they expire.
// A portal that refuses the token (401) asks the user to sign in again.
class SsoProvider : public CredentialsProvider {
 public:
  explicit SsoProvider(SsoProviderOptions options);
  Result<Credentials> Retrieve(const closer::ContextPtr& context) override;

 private:
  SsoProviderOptions options_;
};

}  // namespace brimhaven::aws::auth
