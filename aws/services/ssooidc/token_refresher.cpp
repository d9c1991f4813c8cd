/*
 * Exchanges a refresh token for a new access token through CreateToken, and supplies the factory
 * that builds such a refresher for a given region. The factory has no way to return an error
 * itself, so a failed session build yields an object whose RefreshToken reports it. Callers thus
 * get a non-null refresher either way.
 */
#include "aws/services/ssooidc/token_refresher.h"

#include "aws/auth/unsigned_only_provider.h"
#include "core/secure_bytes.h"

namespace brimhaven::aws::ssooidc {

namespace {

// Stands in for a client whose session could not be built, so the error reaches the caller.
class FailingRefresher : public auth::SsoOidc {
 public:
  explicit FailingRefresher(Error error) : error_(std::move(error)) {}
  Result<auth::SsoRefreshedToken> RefreshToken(const auth::SsoTokenRefreshParams&,
                                               const closer::ContextPtr&) override {
    return error_;
  }

 private:
  Error error_;
};

}  // namespace

TokenRefresher::TokenRefresher(std::shared_ptr<API> oidc) : oidc_(std::move(oidc)) {}

Result<auth::SsoRefreshedToken> TokenRefresher::RefreshToken(
    const auth::SsoTokenRefreshParams& params, const closer::ContextPtr& context) {
  CreateTokenInput input;
  input.clientId = params.client_id;
  input.clientSecret = params.client_secret;
  input.grantType = "refresh_token";
  input.refreshToken = params.refresh_token;
  auto out = oidc_->CreateToken(input, context);
  // Wiped before the result is checked, so the error return leaves no copies in input either.
  Wipe(input.clientSecret);
  Wipe(input.refreshToken);
  if (!out.ok()) return out.error();
  auth::SsoRefreshedToken token;
  token.access_token = std::move(out->accessToken);
  // A lifetime, not a point in time: 3600 becomes one hour counted from the answer.
  token.expires_in = std::chrono::seconds(out->expiresIn);
  token.refresh_token = std::move(out->refreshToken);
  return token;
}

auth::SsoOidcFactory MakeTokenRefresherFactory(const aws::Config& base,
                                               client::SessionBuilder build) {
  // base is captured by value, so the factory can outlive the caller's config and each call edits
  // its own copy.
  return [base,
          build = std::move(build)](const std::string& region) -> std::shared_ptr<auth::SsoOidc> {
    aws::Config config = base;
    config.region = region;
    config.credentials = std::make_shared<auth::UnsignedOnlyProvider>("the SSO-OIDC client");
    auto session = build(config);
    if (!session.ok()) return std::make_shared<FailingRefresher>(session.error());
    return std::make_shared<TokenRefresher>(std::make_shared<Client>(*session));
  };
}

}  // namespace brimhaven::aws::ssooidc
