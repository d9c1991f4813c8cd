#pragma once

#include <memory>

#include "aws/client/session.h"
#include "aws/services/ssooidc/types.h"
#include "closer/context.h"
#include "core/result.h"

namespace brimhaven::aws::client {
class Pipeline;
}

namespace brimhaven::aws::ssooidc {

// The SSO-OIDC operations this system uses (restJson1, unsigned: the client secret and refresh
// token are the proof). Errors: Error::AWSService ("InvalidGrantException",
// "ExpiredTokenException", "InvalidClientException", ...), Error::Network, the context's error,
// or a plain error for an answer that cannot be read. No error quotes a token or the secret.
class API {
 public:
  virtual ~API() = default;
  virtual Result<CreateTokenOutput> CreateToken(const CreateTokenInput& input,
                                                const closer::ContextPtr& ctx) = 0;
};

// The SSO-OIDC client of a session (region: the sso-session's sso_region). Thread-safe.
class Client : public API {
 public:
  explicit Client(client::SessionPtr session);
  ~Client() override;

  Result<CreateTokenOutput> CreateToken(const CreateTokenInput& input,
                                        const closer::ContextPtr& ctx) override;

 private:
  std::shared_ptr<client::Pipeline> pipeline_;
};

}  // namespace brimhaven::aws::ssooidc
