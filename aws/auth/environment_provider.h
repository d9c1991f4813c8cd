#pragma once

#include "aws/auth/credentials.h"

namespace brimhaven::aws::auth {

// Reads AWS_ACCESS_KEY_ID (or AWS_ACCESS_KEY), AWS_SECRET_ACCESS_KEY (or AWS_SECRET_KEY) and
// AWS_SESSION_TOKEN on every Retrieve. Fails when either key is missing.
class EnvironmentProvider : public CredentialsProvider {
 public:
  Result<Credentials> Retrieve(const closer::ContextPtr& context) override;
};

}  // namespace brimhaven::aws::auth
