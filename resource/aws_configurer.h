#pragma once

#include <string>
#include <vector>

#include "aws/auth/credentials.h"
#include "aws/client/session.h"
#include "aws/config.h"
#include "aws/http/transport.h"
#include "core/result.h"

namespace brimhaven::resource {

// Builds AWS configurations, credentials and sessions with the program's conventions: one
// region, the STS endpoint resolver, and chains of assumed roles. A small value; copy freely.
// `roleArns` below is a chain: each non-empty role is assumed with the credentials of the one
// before it, the first with `creds` (null: the default credential chain). Nothing here sends a
// request except GetAWSIdentity; roles are assumed when their credentials are first used.
struct AWSConfigurer {
  std::string Region;
  // Transport of every configuration built; null: the AWS layer's default transport.
  aws::http::TransportPtr HTTPClient;

  // Null for an empty profile; else credentials of that profile of the shared credentials and
  // config files, read when first needed.
  aws::auth::CredentialsProviderPtr BaseAWSCredentials(const std::string& profile) const;
  // Credentials of the last role of the chain; `creds` unchanged when no role is set.
  aws::auth::CredentialsProviderPtr AWSCredentials(aws::auth::CredentialsProviderPtr creds,
                                                   const std::vector<std::string>& roleArns) const;
  // A new configuration with Region, the AWSEndpointResolver, HTTPClient and AWSCredentials.
  aws::Config AWSConfig(aws::auth::CredentialsProviderPtr creds,
                        const std::vector<std::string>& roleArns) const;
  // A session over AWSConfig, for every service client (not only STS). Fails only when the
  // shared config files cannot be read.
  Result<aws::client::SessionPtr> STSSession(aws::auth::CredentialsProviderPtr creds,
                                             const std::vector<std::string>& roleArns) const;
  // The ARN of the identity behind the credentials (STS GetCallerIdentity), or
  // "unknown-user-arn" on any failure.
  std::string GetAWSIdentity(aws::auth::CredentialsProviderPtr creds,
                             const std::vector<std::string>& roleArns) const;
};

// The text GetAWSIdentity gives when the identity cannot be found.
inline constexpr const char* kUnknownUserArn = "unknown-user-arn";

// The process-wide default configurer: region us-west-2, the default transport.
const AWSConfigurer& DefaultConfigurer();

// AWSConfig and GetAWSIdentity of the default configurer.
aws::Config AWSConfig(aws::auth::CredentialsProviderPtr creds,
                      const std::vector<std::string>& roleArns);
std::string GetAWSIdentity(aws::auth::CredentialsProviderPtr creds,
                           const std::vector<std::string>& roleArns);

}  // namespace brimhaven::resource
