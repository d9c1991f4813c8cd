#pragma once

#include <memory>

#include "aws/auth/sso_clients.h"
#include "aws/client/session.h"
#include "aws/config.h"
#include "aws/services/sso/client.h"

namespace brimhaven::aws::sso {

// An auth::SsoPortal (for the SSO credential provider) backed by a portal client.
class Portal : public auth::SsoPortal {
 public:
  explicit Portal(std::shared_ptr<API> sso);
  Result<auth::Credentials> GetRoleCredentials(const auth::SsoRoleCredentialsParams& params,
                                               const closer::ContextPtr& context) override;

 private:
  std::shared_ptr<API> sso_;
};

// Builds portal clients for the credential chain: each one on a session that `build` makes from
// `base` (its transport, endpoint and retry settings) with the given region (the profile's
// sso_region), sending unsigned requests.
auth::SsoPortalFactory MakePortalFactory(const aws::Config& base, client::SessionBuilder build);

}  // namespace brimhaven::aws::sso
