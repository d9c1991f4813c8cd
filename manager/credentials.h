#pragma once

#include <memory>
#include <string>

#include "aws/auth/credentials.h"
#include "aws/config.h"
#include "core/export.h"

namespace brimhaven::manager {

// Credentials for Config::AWSConfig, built the way the programs build theirs from
// -p/--profile and -r/--role-arn (the same code paths). Every AWS request a manager sends is
// signed with what Config::AWSConfig carries (the metrics and inventory roles are assumed with
// it too), and Manager::Open reads the environment's document with it.
//
// Nothing here sends a request: a profile is read, and a role assumed, when the credentials are
// first used; assumed roles renew themselves before they expire. A null provider stands for the
// AWS default credential chain (environment variables, the shared files' default profile, web
// identity, the container and instance endpoints).
//
//   manager::Config config;
//   config.Environment = "staging";
//   config.AWSConfig = manager::NewAWSConfig(
//       manager::AssumeRoleCredentials(manager::ProfileCredentials("ops"), roleARN));

// A named profile of the shared credentials and config files (AWS_SHARED_CREDENTIALS_FILE and
// AWS_CONFIG_FILE, else ~/.aws/credentials and ~/.aws/config), as -p gives: static keys, a
// credential_process, an SSO sign-in or a role the profile assumes itself. An empty name gives
// null, the default chain.
BRIMHAVEN_EXPORT aws::auth::CredentialsProviderPtr ProfileCredentials(const std::string& profile);

// Fixed keys; a session token with temporary ones. Keys that are missing fail the first request
// that needs them ("static credentials need an access key id and a secret access key").
BRIMHAVEN_EXPORT aws::auth::CredentialsProviderPtr StaticCredentials(std::string accessKeyID,
                                                                     std::string secretAccessKey,
                                                                     std::string sessionToken = {});

// The role `roleARN` assumed with `source` (null: the default chain), as -r gives, through
// STS in us-west-2 with STS's default session length. An empty role gives `source` unchanged.
BRIMHAVEN_EXPORT aws::auth::CredentialsProviderPtr AssumeRoleCredentials(
    aws::auth::CredentialsProviderPtr source, const std::string& roleARN);

// An AWS configuration for Config::AWSConfig over `credentials` (null: the default chain):
// region us-west-2, its regional STS endpoint, the default transport, as the programs use.
BRIMHAVEN_EXPORT std::shared_ptr<aws::Config> NewAWSConfig(
    aws::auth::CredentialsProviderPtr credentials);

// The ARN of the identity behind `credentials` (STS GetCallerIdentity; null: the default chain),
// or "unknown-user-arn" when it cannot be found. Left empty, Config::ActionUser is looked up this
// way with Config::AWSConfig's credentials, so that writes through a role record the role's
// session; the programs record the identity behind the profile instead (the credentials before
// the role), and a caller that wants the same sets Config::ActionUser to this.
BRIMHAVEN_EXPORT std::string CallerIdentityARN(aws::auth::CredentialsProviderPtr credentials);

}  // namespace brimhaven::manager
