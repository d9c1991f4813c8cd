/*
 * Obtains temporary role credentials from STS and hands them to the credential providers in their
 * own type. RoleAssumer translates parameters into an STS request, makes the call and converts the
 * answer, passing errors through unchanged. The factory builds one assumer per source and region,
 * and reports a failed session build through the assumer it returns. NewAssumeRoleCredentials puts
 * an assumer behind an auth::AssumeRoleProvider, so callers hold an ordinary credentials provider.
 */
#include "aws/services/sts/assume_role.h"

#include "aws/auth/assume_role_provider.h"
#include "aws/auth/unsigned_only_provider.h"
#include "core/secure_bytes.h"

namespace brimhaven::aws::sts {
namespace {

// Carries the expiry along with the keys, since renewal depends on it, and records which provider
// the credentials came from.
auth::Credentials ToAuth(const Credentials& c, const char* provider) {
  auth::Credentials out;
  out.access_key_id = c.AccessKeyId;
  out.secret_access_key = c.SecretAccessKey;
  out.session_token = c.SessionToken;
  out.expiration = c.Expiration;
  out.provider_name = provider;
  return out;
}

// Unset stays unset, so STS applies its own default instead of receiving a zero. The count must
// fit in 32 bits: one hour gives 3600.
std::optional<std::int32_t> Seconds(const std::optional<std::chrono::seconds>& d) {
  if (!d) return std::nullopt;
  return static_cast<std::int32_t>(d->count());
}

// Stands in for an assumer whose session could not be built, so the error reaches the caller.
class FailingAssumer : public auth::RoleAssumer {
 public:
  explicit FailingAssumer(Error error) : error_(std::move(error)) {}
  Result<auth::Credentials> AssumeRole(const auth::AssumeRoleParams&,
                                       const closer::ContextPtr&) override {
    return error_;
  }
  Result<auth::Credentials> AssumeRoleWithWebIdentity(const auth::WebIdentityParams&,
                                                      const closer::ContextPtr&) override {
    return error_;
  }

 private:
  Error error_;
};

}  // namespace

RoleAssumer::RoleAssumer(std::shared_ptr<API> sts) : sts_(std::move(sts)) {}

Result<auth::Credentials> RoleAssumer::AssumeRole(const auth::AssumeRoleParams& params,
                                                  const closer::ContextPtr& context) {
  AssumeRoleInput input;
  input.RoleArn = params.role_arn;
  // STS requires a session name, so an empty one is replaced before the call.
  input.RoleSessionName =
      params.role_session_name.empty() ? auth::DefaultRoleSessionName() : params.role_session_name;
  input.ExternalId = params.external_id;
  input.DurationSeconds = Seconds(params.duration);
  input.SerialNumber = params.serial_number;
  input.TokenCode = params.token_code;
  auto out = sts_->AssumeRole(input, context);
  // Done before the error check so that the MFA code is cleared from input on both paths.
  Wipe(input.TokenCode);
  if (!out.ok()) return out.error();
  return ToAuth(out->Credentials, "AssumeRoleProvider");
}

Result<auth::Credentials> RoleAssumer::AssumeRoleWithWebIdentity(
    const auth::WebIdentityParams& params, const closer::ContextPtr& context) {
  AssumeRoleWithWebIdentityInput input;
  input.RoleArn = params.role_arn;
  input.RoleSessionName =
      params.role_session_name.empty() ? auth::DefaultRoleSessionName() : params.role_session_name;
  input.WebIdentityToken = params.web_identity_token;
  input.DurationSeconds = Seconds(params.duration);
  auto out = sts_->AssumeRoleWithWebIdentity(input, context);
  if (!out.ok()) return out.error();
  return ToAuth(out->Credentials, "WebIdentityProvider");
}

auth::RoleAssumerFactory MakeRoleAssumerFactory(const aws::Config& base,
                                                client::SessionBuilder build) {
  return [base, build = std::move(build)](auth::CredentialsProviderPtr source,
                                          const std::string& region) -> auth::RoleAssumerPtr {
    aws::Config config = base;
    // The region argument wins, then base's region, then the fallback: an empty argument with
    // eu-west-1 in base gives eu-west-1, not us-east-1.
    if (!region.empty()) config.region = region;
    if (config.region.empty()) config.region = "us-east-1";
    // A null source still gives a usable assumer for AssumeRoleWithWebIdentity, which is sent
    // unsigned. base's own credentials are replaced in either case.
    config.credentials = source ? std::move(source)
                                : std::make_shared<auth::UnsignedOnlyProvider>("this STS client");
    auto session = build(config);
    // The error is kept in the assumer and returned by both of its operations.
    if (!session.ok()) return std::make_shared<FailingAssumer>(session.error());
    return std::make_shared<RoleAssumer>(std::make_shared<Client>(*session));
  };
}

auth::CredentialsProviderPtr NewAssumeRoleCredentials(client::SessionPtr session,
                                                      std::string role_arn,
                                                      AssumeRoleOptions options) {
  return NewAssumeRoleCredentials(std::make_shared<Client>(std::move(session)), std::move(role_arn),
                                  std::move(options));
}

auth::CredentialsProviderPtr NewAssumeRoleCredentials(std::shared_ptr<API> sts,
                                                      std::string role_arn,
                                                      AssumeRoleOptions options) {
  // Only settings are gathered here; no request is sent. An unset duration is passed on as unset.
  auth::AssumeRoleOptions assume;
  assume.role_arn = std::move(role_arn);
  assume.role_session_name = std::move(options.role_session_name);
  assume.external_id = std::move(options.external_id);
  assume.duration = options.duration;
  assume.renewal_window = options.renewal_window;
  // The provider shares ownership of the assumer, which in turn keeps the STS client alive.
  return std::make_shared<auth::AssumeRoleProvider>(std::move(assume),
                                                    std::make_shared<RoleAssumer>(std::move(sts)));
}

}  // namespace brimhaven::aws::sts
