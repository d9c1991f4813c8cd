#pragma once

#include <memory>
#include <string>

#include "aws/auth/credentials.h"
#include "aws/auth/mfa_prompt.h"
#include "aws/auth/role_assumer.h"
#include "aws/auth/sso_clients.h"
#include "aws/http/transport.h"
#include "core/env.h"
#include "core/thread_safety.h"

namespace brimhaven::aws::auth {

struct ProfileProviderOptions {
  // Empty: AWS_PROFILE, else "default".
  std::string profile;
  // Builds the STS callers for role_arn and web_identity_token_file profiles. Without it such
  // profiles fail with a clear error.
  RoleAssumerFactory role_assumer_factory;
  // For credential_source = Ec2InstanceMetadata / EcsContainer. Null: http::DefaultTransport().
  http::TransportPtr transport;
  // The region for STS when the profile names none. Empty: AWS_REGION, AWS_DEFAULT_REGION, else
  // "us-east-1".
  std::string region;
  // Build the SSO portal and SSO-OIDC clients of SSO profiles. Without a portal factory such
  // profiles fail with a clear error; without an OIDC factory their tokens are not refreshed.
  SsoPortalFactory sso_portal_factory;
  SsoOidcFactory sso_oidc_factory;
  // Asks for the code of a role's mfa_serial device. Null: ReadMfaCodeFromTerminal.
  MfaCodeReader mfa_code_reader;
  // Where the variables come from (AWS_PROFILE, the files' paths, HOME of the SSO and role
  // caches, the STS region, the keys of credential_source = Environment, the container and
  // instance metadata settings). Null: the real one.
  os::EnvPtr env;
};

// Credentials of a named profile of the shared config and credentials files, resolved like the
// SDKs on the first Retrieve (the files are read then, not at construction):
//   1. role_arn with source_profile (followed through chains, cycles refused) or with
//      credential_source (Environment, Ec2InstanceMetadata, EcsContainer): STS AssumeRole;
//      role_arn with web_identity_token_file: AssumeRoleWithWebIdentity. With mfa_serial each
//      AssumeRole sends the device and a code asked for on the terminal, and the credentials
//      are shared between runs through the AWS CLI's role cache (~/.aws/cli/cache);
//   2. static keys of the credentials file;
//   3. IAM Identity Center (SSO): sso_session naming an [sso-session] section, or the legacy
//      sso_start_url and sso_region in the profile, with sso_account_id and sso_role_name:
//      the portal's role credentials for the token cached by `aws sso login`;
//   4. credential_process;
//   5. static keys of the config file.
// The resolved provider is kept; a failed resolution is tried again on the next call.
class ProfileProvider : public CredentialsProvider {
 public:
  explicit ProfileProvider(ProfileProviderOptions options = {});
  Result<Credentials> Retrieve(const closer::ContextPtr& context) override;
  void Expire(const Credentials& refused) override;

 private:
  ProfileProviderOptions options_;
  Mutex mutex_;
  CredentialsProviderPtr resolved_ BRIMHAVEN_GUARDED_BY(mutex_);
};

}  // namespace brimhaven::aws::auth
