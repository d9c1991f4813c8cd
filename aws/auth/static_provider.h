#pragma once

#include "aws/auth/credentials.h"

namespace brimhaven::aws::auth {

// Always returns the credentials it was built with (an error when they lack keys).
class StaticProvider : public CredentialsProvider {
 public:
  explicit StaticProvider(Credentials credentials);
  Result<Credentials> Retrieve(const closer::ContextPtr& context) override;

 private:
  Credentials credentials_;
};

}  // namespace brimhaven::aws::auth
