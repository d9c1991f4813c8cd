#pragma once

#include <memory>

#include "aws/client/session.h"
#include "aws/services/sts/types.h"
#include "closer/context.h"
#include "core/result.h"

namespace brimhaven::aws::client {
class Pipeline;
}

namespace brimhaven::aws::sts {

// The STS operations this system uses (query protocol). Errors: Error::AWSService with STS's
// code ("AccessDenied", "ExpiredToken", ...), Error::Network, the context's error, or a plain
// error for an answer that cannot be read.
class API {
 public:
  virtual ~API() = default;
  virtual Result<GetCallerIdentityOutput> GetCallerIdentity(const GetCallerIdentityInput& input,
                                                            const closer::ContextPtr& ctx) = 0;
  virtual Result<AssumeRoleOutput> AssumeRole(const AssumeRoleInput& input,
                                              const closer::ContextPtr& ctx) = 0;
  // Sent unsigned: the web identity token is the proof.
  virtual Result<AssumeRoleWithWebIdentityOutput> AssumeRoleWithWebIdentity(
      const AssumeRoleWithWebIdentityInput& input, const closer::ContextPtr& ctx) = 0;
};

// The STS client of a session. Thread-safe; cheap to create (no request until an operation).
class Client : public API {
 public:
  explicit Client(client::SessionPtr session);
  ~Client() override;

  Result<GetCallerIdentityOutput> GetCallerIdentity(const GetCallerIdentityInput& input,
                                                    const closer::ContextPtr& ctx) override;
  Result<AssumeRoleOutput> AssumeRole(const AssumeRoleInput& input,
                                      const closer::ContextPtr& ctx) override;
  Result<AssumeRoleWithWebIdentityOutput> AssumeRoleWithWebIdentity(
      const AssumeRoleWithWebIdentityInput& input, const closer::ContextPtr& ctx) override;

 private:
  std::shared_ptr<client::Pipeline> pipeline_;
};

}  // namespace brimhaven::aws::sts
