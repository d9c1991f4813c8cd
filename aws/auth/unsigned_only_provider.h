#pragma once

#include <string>

#include "aws/auth/credentials.h"
#include "core/format.h"

namespace brimhaven::aws::auth {

// The credentials of a client that only sends unsigned requests (STS web identity, the SSO
// portal, SSO-OIDC): every Retrieve fails, so a request that would need signing says why
// instead of reaching for the default chain's keys.
class UnsignedOnlyProvider : public CredentialsProvider {
 public:
  // `client` names the client in the error: "the STS client".
  explicit UnsignedOnlyProvider(std::string client) : client_(std::move(client)) {}
  Result<Credentials> Retrieve(const closer::ContextPtr&) override {
    return Errorf("no credentials: %s sends unsigned requests only", client_);
  }

 private:
  std::string client_;
};

}  // namespace brimhaven::aws::auth
