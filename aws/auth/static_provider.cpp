/*
 * Serves one fixed set of credentials; missing keys are reported on each retrieval, not at
 * construction.
 */
#include "aws/auth/static_provider.h"

namespace brimhaven::aws::auth {

StaticProvider::StaticProvider(Credentials credentials) : credentials_(std::move(credentials)) {
  // A provider name the caller has set is kept.
  if (credentials_.provider_name.empty()) credentials_.provider_name = "StaticProvider";
}

Result<Credentials> StaticProvider::Retrieve(const closer::ContextPtr&) {
  if (!credentials_.HasKeys()) {
    return Error::New("static credentials need an access key id and a secret access key");
  }
  return credentials_;
}

}  // namespace brimhaven::aws::auth
