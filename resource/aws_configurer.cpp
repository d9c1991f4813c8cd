/*
 * Builds AWS configurations and credentials that share one region, transport and kind of endpoint
 * resolver. BaseConfig is the common core: AWSCredentials opens a session over it for each role of
 * a chain, AWSConfig puts the last credentials into a final configuration, and STSSession and
 * GetAWSIdentity build on that. The free functions at the end forward to one default configurer.
 */
#include "resource/aws_configurer.h"

#include "aws/auth/failing_provider.h"
#include "aws/auth/profile_provider.h"
#include "aws/defaults/session.h"
#include "aws/services/sts/assume_role.h"
#include "aws/services/sts/client.h"
#include "resource/deployment.h"
#include "resource/endpoint_resolver.h"

namespace brimhaven::resource {

namespace {

// Null credentials pass through; BaseAWSCredentials relies on this, as the credentials are what it
// is about to build.
aws::Config BaseConfig(const AWSConfigurer& configurer,
                       aws::auth::CredentialsProviderPtr credentials) {
  aws::Config config;
  config.region = configurer.Region;
  config.credentials = std::move(credentials);
  config.endpoint_resolver = std::make_shared<AWSEndpointResolver>();
  config.http_client = configurer.HTTPClient;
  return config;
}

}  // namespace

aws::auth::CredentialsProviderPtr AWSConfigurer::BaseAWSCredentials(
    const std::string& profile) const {
  if (profile.empty()) return nullptr;
  aws::auth::ProfileProviderOptions options;
  options.profile = profile;
  // Profiles that assume roles or sign in through SSO reach STS and the SSO services the way
  // every other client here does.
  aws::client::CredentialServices services =
      aws::defaults::CredentialServicesFor(BaseConfig(*this, nullptr), {});
  options.role_assumer_factory = std::move(services.role_assumer);
  options.sso_portal_factory = std::move(services.sso_portal);
  options.sso_oidc_factory = std::move(services.sso_oidc);
  options.transport = HTTPClient;
  options.region = Region;
  return std::make_shared<aws::auth::ProfileProvider>(std::move(options));
}

aws::auth::CredentialsProviderPtr AWSConfigurer::AWSCredentials(
    aws::auth::CredentialsProviderPtr creds, const std::vector<std::string>& roleArns) const {
  // Each pass makes `creds` the source for the next. With roles A, empty, B, a session on the
  // given credentials assumes A, the empty entry is skipped, and a session on A's credentials
  // assumes B.
  for (const auto& role : roleArns) {
    if (role.empty()) continue;
    auto session = aws::defaults::NewSession(BaseConfig(*this, creds));
    // This function returns no Result, so the error travels inside a provider, and later roles in
    // the chain are built on top of it.
    if (!session.ok()) {
      // Reported when the chain is first used, as if the role had been assumed then.
      creds = std::make_shared<aws::auth::FailingProvider>(session.error());
      continue;
    }
    creds = aws::sts::NewAssumeRoleCredentials(*session, role);
  }
  return creds;
}

aws::Config AWSConfigurer::AWSConfig(aws::auth::CredentialsProviderPtr creds,
                                     const std::vector<std::string>& roleArns) const {
  return BaseConfig(*this, AWSCredentials(std::move(creds), roleArns));
}

Result<aws::client::SessionPtr> AWSConfigurer::STSSession(
    aws::auth::CredentialsProviderPtr creds, const std::vector<std::string>& roleArns) const {
  return aws::defaults::NewSession(AWSConfig(std::move(creds), roleArns));
}

std::string AWSConfigurer::GetAWSIdentity(aws::auth::CredentialsProviderPtr creds,
                                          const std::vector<std::string>& roleArns) const {
  auto session = STSSession(std::move(creds), roleArns);
  // A session that cannot be built and a request that fails give the same text, so callers can
  // neither tell the two apart nor learn the error.
  if (!session.ok()) return kUnknownUserArn;
  aws::sts::Client sts(*session);
  auto identity = sts.GetCallerIdentity(aws::sts::GetCallerIdentityInput{}, closer::Background());
  if (!identity.ok()) return kUnknownUserArn;
  return identity->Arn;
}

// The static is initialised once, even when several threads make the first call together.
const AWSConfigurer& DefaultConfigurer() {
  // Never destroyed: background tasks may still build clients while the process exits.
  static const auto* configurer = new AWSConfigurer{std::string(deployment::kRegion), nullptr};
  return *configurer;
}

aws::Config AWSConfig(aws::auth::CredentialsProviderPtr creds,
                      const std::vector<std::string>& roleArns) {
  return DefaultConfigurer().AWSConfig(std::move(creds), roleArns);
}

std::string GetAWSIdentity(aws::auth::CredentialsProviderPtr creds,
                           const std::vector<std::string>& roleArns) {
  return DefaultConfigurer().GetAWSIdentity(std::move(creds), roleArns);
}

}  // namespace brimhaven::resource
