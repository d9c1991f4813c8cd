/*
 * Turns an ordered list of providers into one source, sharing only the index of the last one that
 * answered. That index is atomic, so calls from several threads need no lock.
 */
#include "aws/auth/chain_provider.h"

#include "aws/auth/provider_util.h"

namespace brimhaven::aws::auth {

ChainProvider::ChainProvider(std::vector<NamedProvider> providers)
    : providers_(std::move(providers)) {}

void ChainProvider::Expire(const Credentials& refused) {
  // Only the provider that returned them holds them; the others ignore credentials not theirs.
  for (const auto& named : providers_) named.second->Expire(refused);
}

Result<Credentials> ChainProvider::Retrieve(const closer::ContextPtr& context) {
  if (context && context->Done().IsGiven()) return context->Err();
  int last = last_.load();
  if (last >= 0) {
    auto credentials = providers_[last].second->Retrieve(context);
    // Any other failure falls through to a full pass from the first provider, which asks this one
    // again in its turn.
    if (credentials.ok() || internal::IsContextError(credentials.error())) return credentials;
  }
  std::string tried;
  for (std::size_t i = 0; i < providers_.size(); ++i) {
    if (context && context->Done().IsGiven()) return context->Err();
    const auto& [name, provider] = providers_[i];
    auto credentials = provider->Retrieve(context);
    if (credentials.ok()) {
      last_.store(static_cast<int>(i));
      return credentials;
    }
    // A context error while the caller's own context is still live counts as an ordinary failure,
    // and the next provider is tried.
    if (internal::IsContextError(credentials.error()) && context && context->Done().IsGiven()) {
      return credentials;
    }
    if (!tried.empty()) tried += "; ";
    tried += name + ": " + credentials.error().message();
  }
  if (providers_.empty()) {
    return Error::NoCredentials("no AWS credentials found: no providers configured");
  }
  return Error::NoCredentials("no AWS credentials found (" + tried + ")");
}

}  // namespace brimhaven::aws::auth
