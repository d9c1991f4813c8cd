/*
 * Adapts the SSO client to the portal interface of the auth code. The factory builds a session for
 * the requested region and wraps a client in a Portal, which renames the fields in both
 * directions. A session that fails to build still yields a portal, one that returns the error on
 * each call.
 */
#include "aws/services/sso/role_credentials.h"

#include "aws/auth/unsigned_only_provider.h"
#include "core/secure_bytes.h"

namespace brimhaven::aws::sso {

namespace {

// Stands in for a portal whose session could not be built, so the error reaches the caller.
class FailingPortal : public auth::SsoPortal {
 public:
  explicit FailingPortal(Error error) : error_(std::move(error)) {}
  Result<auth::Credentials> GetRoleCredentials(const auth::SsoRoleCredentialsParams&,
                                               const closer::ContextPtr&) override {
    return error_;
  }

 private:
  Error error_;
};

}  // namespace

Portal::Portal(std::shared_ptr<API> sso) : sso_(std::move(sso)) {}

Result<auth::Credentials> Portal::GetRoleCredentials(const auth::SsoRoleCredentialsParams& params,
                                                     const closer::ContextPtr& context) {
  GetRoleCredentialsInput input;
  input.accountId = params.account_id;
  input.roleName = params.role_name;
  input.accessToken = params.access_token;
  auto out = sso_->GetRoleCredentials(input, context);
  // Clears this copy before the result is tested, so success and failure both pass here; the
  // caller's params keep their token.
  Wipe(input.accessToken);
  if (!out.ok()) return out.error();
  RoleCredentials& c = out->roleCredentials;
  auth::Credentials credentials;
  credentials.access_key_id = std::move(c.accessKeyId);
  credentials.secret_access_key = std::move(c.secretAccessKey);
  credentials.session_token = std::move(c.sessionToken);
  // The value counts milliseconds, not seconds. The codec's upper limit keeps this conversion from
  // overflowing on a nanosecond clock.
  credentials.expiration =
      std::chrono::system_clock::time_point(std::chrono::milliseconds(c.expiration));
  credentials.provider_name = "SsoProvider";
  return credentials;
}

auth::SsoPortalFactory MakePortalFactory(const aws::Config& base, client::SessionBuilder build) {
  // base is captured by value and copied again for each call, so one region's changes never reach
  // the next.
  return [base,
          build = std::move(build)](const std::string& region) -> std::shared_ptr<auth::SsoPortal> {
    aws::Config config = base;
    config.region = region;
    // The portal request is unsigned and is itself a source of credentials, so the provider from
    // base is replaced.
    config.credentials = std::make_shared<auth::UnsignedOnlyProvider>("the SSO portal client");
    auto session = build(config);
    if (!session.ok()) return std::make_shared<FailingPortal>(session.error());
    return std::make_shared<Portal>(std::make_shared<Client>(*session));
  };
}

}  // namespace brimhaven::aws::sso
