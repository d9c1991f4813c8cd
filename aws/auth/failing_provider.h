#pragma once

#include "aws/auth/credentials.h"

namespace brimhaven::aws::auth {

// Credentials whose every use fails with one error: what stands for credentials that could not
// be set up (a session that could not be built), so that the failure is reported when they are
// first used, as any other source's would be.
class FailingProvider final : public CredentialsProvider {
 public:
  explicit FailingProvider(Error error) : error_(std::move(error)) {}
  Result<Credentials> Retrieve(const closer::ContextPtr&) override { return error_; }

 private:
  Error error_;
};

}  // namespace brimhaven::aws::auth
