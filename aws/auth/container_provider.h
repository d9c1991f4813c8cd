#pragma once

#include <chrono>
#include <string>

#include "aws/auth/credentials.h"
#include "aws/http/transport.h"
#include "core/env.h"

namespace brimhaven::aws::auth {

// Container (ECS, EKS Pod Identity) credentials from the endpoint in
// AWS_CONTAINER_CREDENTIALS_RELATIVE_URI (against http://169.254.170.2) or
// AWS_CONTAINER_CREDENTIALS_FULL_URI (https, or http to a loopback address, 169.254.170.2,
// 169.254.170.23 or fd00:ec2::23). The Authorization header comes from the file named by
// AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE, else AWS_CONTAINER_AUTHORIZATION_TOKEN; a token with
// CR or LF is refused. The variables (and the token file) are read through `env` (null: the
// real one) on each Retrieve. Wrap it in a CachingProvider.
class ContainerProvider : public CredentialsProvider {
 public:
  explicit ContainerProvider(http::TransportPtr transport,
                             std::chrono::milliseconds timeout = std::chrono::seconds(2),
                             os::EnvPtr env = nullptr);
  Result<Credentials> Retrieve(const closer::ContextPtr& context) override;

  // Whether the container variables are set at all.
  static bool Configured(const os::Env& env = *os::RealEnv());

 private:
  http::TransportPtr transport_;
  std::chrono::milliseconds timeout_;
  os::EnvPtr env_;
};

}  // namespace brimhaven::aws::auth
