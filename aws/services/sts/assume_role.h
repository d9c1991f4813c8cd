#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "aws/auth/credentials.h"
#include "aws/auth/role_assumer.h"
#include "aws/client/session.h"
#include "aws/services/sts/client.h"

namespace brimhaven::aws::sts {

// A RoleAssumer (for the credential providers) backed by an STS client.
class RoleAssumer : public auth::RoleAssumer {
 public:
  explicit RoleAssumer(std::shared_ptr<API> sts);
  Result<auth::Credentials> AssumeRole(const auth::AssumeRoleParams& params,
                                       const closer::ContextPtr& context) override;
  Result<auth::Credentials> AssumeRoleWithWebIdentity(const auth::WebIdentityParams& params,
                                                      const closer::ContextPtr& context) override;

 private:
  std::shared_ptr<API> sts_;
};

// Builds RoleAssumers for the credential chain: each one is an STS client on a session that
// `build` makes from `base` (its transport, endpoint and retry settings) with `source` as its
// credentials and `region` as its region. With no region the STS global region (us-east-1) is
// used.
auth::RoleAssumerFactory MakeRoleAssumerFactory(const aws::Config& base,
                                                client::SessionBuilder build);

struct AssumeRoleOptions {
  std::string role_session_name{};                 // empty: a generated name
  std::optional<std::chrono::seconds> duration{};  // unset: STS's default (3600 s)
  std::string external_id{};
  // How long before expiry the credentials are renewed.
  std::chrono::seconds renewal_window = std::chrono::seconds(10);
};

// Credentials of `role_arn`, assumed through STS with `session`'s credentials. The role is
// assumed lazily on the first Retrieve and again when the credentials come within the renewal
// window of their expiry; concurrent callers share one STS call.
auth::CredentialsProviderPtr NewAssumeRoleCredentials(client::SessionPtr session,
                                                      std::string role_arn,
                                                      AssumeRoleOptions options = {});
// The same over any STS API (tests, or a client built elsewhere).
auth::CredentialsProviderPtr NewAssumeRoleCredentials(std::shared_ptr<API> sts,
                                                      std::string role_arn,
                                                      AssumeRoleOptions options = {});

}  // namespace brimhaven::aws::sts
