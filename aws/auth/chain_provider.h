#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "aws/auth/credentials.h"

namespace brimhaven::aws::auth {

// Asks each provider in turn and returns the first credentials found; later calls start with the
// provider that answered last. When none answers, the error names every provider tried and why
// it failed (never a secret), and is of the kind kNoCredentials. A cancelled context stops the
// chain with the context's error.
class ChainProvider : public CredentialsProvider {
 public:
  using NamedProvider = std::pair<std::string, CredentialsProviderPtr>;
  explicit ChainProvider(std::vector<NamedProvider> providers);
  Result<Credentials> Retrieve(const closer::ContextPtr& context) override;
  void Expire(const Credentials& refused) override;

 private:
  std::vector<NamedProvider> providers_;
  std::atomic<int> last_{-1};
};

}  // namespace brimhaven::aws::auth
