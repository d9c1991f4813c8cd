#pragma once

#include <memory>

#include "aws/client/session.h"
#include "aws/services/sso/types.h"
#include "closer/context.h"
#include "core/result.h"

namespace brimhaven::aws::client {
class Pipeline;
}

namespace brimhaven::aws::sso {

// The SSO portal operations this system uses (restJson1, unsigned: the access token is the
// proof). Errors: Error::AWSService ("UnauthorizedException" with status 401 for a token the
// portal does not accept, "ForbiddenException", "TooManyRequestsException", ...),
// Error::Network, the context's error, or a plain error for an answer that cannot be read.
class API {
 public:
  virtual ~API() = default;
  virtual Result<GetRoleCredentialsOutput> GetRoleCredentials(const GetRoleCredentialsInput& input,
                                                              const closer::ContextPtr& ctx) = 0;
};

// The SSO portal client of a session (region: the profile's sso_region). Thread-safe.
class Client : public API {
 public:
  explicit Client(client::SessionPtr session);
  ~Client() override;

  Result<GetRoleCredentialsOutput> GetRoleCredentials(const GetRoleCredentialsInput& input,
                                                      const closer::ContextPtr& ctx) override;

 private:
  std::shared_ptr<client::Pipeline> pipeline_;
};

}  // namespace brimhaven::aws::sso
