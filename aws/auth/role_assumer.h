#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "aws/auth/credentials.h"
#include "core/export.h"

namespace brimhaven::aws::auth {

struct AssumeRoleParams {
  std::string role_arn;
  std::string role_session_name;  // empty: the provider picks one
  std::string external_id;
  std::optional<std::chrono::seconds> duration;  // unset: STS's default (3600 s)
  // MFA: the device's serial number (or ARN) and its current code; empty: not sent.
  std::string serial_number;
  std::string token_code;
};

struct WebIdentityParams {
  std::string role_arn;
  std::string role_session_name;
  std::string web_identity_token;
  std::optional<std::chrono::seconds> duration;
};

// The STS calls that credential providers need. The STS service client implements it; keeping
// it an interface lets the providers sit below the service clients.
class BRIMHAVEN_EXPORT RoleAssumer {
 public:
  virtual ~RoleAssumer() = default;
  // Signed with the credentials the assumer was built with.
  virtual Result<Credentials> AssumeRole(const AssumeRoleParams& params,
                                         const closer::ContextPtr& context) = 0;
  // Sent unsigned.
  virtual Result<Credentials> AssumeRoleWithWebIdentity(const WebIdentityParams& params,
                                                        const closer::ContextPtr& context) = 0;
};

using RoleAssumerPtr = std::shared_ptr<RoleAssumer>;

// Builds a RoleAssumer that signs with `source` (null for unsigned calls) and talks to the STS
// endpoint of `region`. The AWS layer's session wiring supplies one built on the STS client.
using RoleAssumerFactory =
    std::function<RoleAssumerPtr(CredentialsProviderPtr source, const std::string& region)>;

}  // namespace brimhaven::aws::auth
