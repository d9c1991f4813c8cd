/*
 * Helpers that build credentials and AWS configurations and are meant to be chained: a provider
 * from a profile or fixed keys can be the source of an assumed role, and the result goes into
 * NewAWSConfig or CallerIdentityARN. Apart from the fixed keys, the work is left to the default
 * configurer.
 */
#include "manager/credentials.h"

#include "aws/auth/static_provider.h"
#include "resource/aws_configurer.h"

namespace brimhaven::manager {

aws::auth::CredentialsProviderPtr ProfileCredentials(const std::string& profile) {
  return resource::DefaultConfigurer().BaseAWSCredentials(profile);
}

aws::auth::CredentialsProviderPtr StaticCredentials(std::string accessKeyID,
                                                    std::string secretAccessKey,
                                                    std::string sessionToken) {
  aws::auth::Credentials credentials;
  credentials.access_key_id = std::move(accessKeyID);
  credentials.secret_access_key = std::move(secretAccessKey);
  credentials.session_token = std::move(sessionToken);
  return std::make_shared<aws::auth::StaticProvider>(std::move(credentials));
}

aws::auth::CredentialsProviderPtr AssumeRoleCredentials(aws::auth::CredentialsProviderPtr source,
                                                        const std::string& roleARN) {
  // An empty `roleARN` still makes a list of one element; skipping it is left to the configurer.
  return resource::DefaultConfigurer().AWSCredentials(std::move(source), {roleARN});
}

std::shared_ptr<aws::Config> NewAWSConfig(aws::auth::CredentialsProviderPtr credentials) {
  return std::make_shared<aws::Config>(
      resource::DefaultConfigurer().AWSConfig(std::move(credentials), {}));
}

std::string CallerIdentityARN(aws::auth::CredentialsProviderPtr credentials) {
  // For a provider from AssumeRoleCredentials this names the role's session, not the source
  // identity.
  return resource::DefaultConfigurer().GetAWSIdentity(std::move(credentials), {});
}

}  // namespace brimhaven::manager
