#pragma once

#include "aws/auth/credentials.h"
#include "core/env.h"

namespace brimhaven::aws::auth {

// Reads AWS_ACCESS_KEY_ID (or AWS_ACCESS_KEY), AWS_SECRET_ACCESS_KEY (or AWS_SECRET_KEY) and
// AWS_SESSION_TOKEN (variables of `env`; null: the real one) on every Retrieve. Fails when
// either key is missing.
class EnvironmentProvider : public CredentialsProvider {
 public:
  explicit EnvironmentProvider(os::EnvPtr env = nullptr) : env_(os::EnvOrReal(std::move(env))) {}
  Result<Credentials> Retrieve(const closer::ContextPtr& context) override;

 private:
  os::EnvPtr env_;
};

}  // namespace brimhaven::aws::auth
