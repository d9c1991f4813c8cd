/*
 * Assembles the default credential chain and supplies its web identity step. The factory only
 * builds objects: it settles one transport and one environment, hands them to the steps that need
 * them, and lists the steps in order of precedence. The web identity step puts off its own
 * construction until a Retrieve reaches it, then keeps what it built.
 */
#include "aws/auth/default_chain.h"

#include "aws/auth/caching_provider.h"
#include "aws/auth/chain_provider.h"
#include "aws/auth/container_provider.h"
#include "aws/auth/environment_provider.h"
#include "aws/auth/imds_provider.h"
#include "aws/auth/profile_provider.h"
#include "aws/auth/provider_util.h"
#include "aws/auth/web_identity_provider.h"
#include "aws/http/http_transport.h"
#include "core/thread_safety.h"

namespace brimhaven::aws::auth {

namespace {

// Web identity configured through the environment, read on first use.
class EnvironmentWebIdentityProvider : public CredentialsProvider {
 public:
  EnvironmentWebIdentityProvider(RoleAssumerFactory factory, std::string region, os::EnvPtr env)
      : factory_(std::move(factory)), region_(std::move(region)), env_(std::move(env)) {}

  Result<Credentials> Retrieve(const closer::ContextPtr& context) override {
    CredentialsProviderPtr provider;
    {
      // Held while building, so that concurrent first callers end up with one provider and one
      // cache. It is released before the Retrieve below, whose I/O would otherwise block Expire
      // and other callers here.
      MutexLock lock(mutex_);
      if (!provider_) {
        auto options = WebIdentityOptionsFromEnvironment(*env_);
        // Provider_ stays null on this and the next error, so a later Retrieve reads the variables
        // again. Once it is built, these options stay fixed.
        if (!options) return Error::New("AWS_WEB_IDENTITY_TOKEN_FILE and AWS_ROLE_ARN are not set");
        if (!factory_) {
          return Error::New("web identity is configured but no STS client is available");
        }
        provider_ = std::make_shared<CachingProvider>(std::make_shared<WebIdentityProvider>(
            std::move(*options), factory_(nullptr, internal::StsRegion(region_, *env_))));
      }
      provider = provider_;
    }
    return provider->Retrieve(context);
  }

  void Expire(const Credentials& refused) override {
    CredentialsProviderPtr provider;
    {
      MutexLock lock(mutex_);
      // Still null when no Retrieve has built it; there is then nothing to drop.
      provider = provider_;
    }
    if (provider) provider->Expire(refused);
  }

 private:
  RoleAssumerFactory factory_;
  std::string region_;
  os::EnvPtr env_;
  Mutex mutex_;
  CredentialsProviderPtr provider_ BRIMHAVEN_GUARDED_BY(mutex_);
};

}  // namespace

CredentialsProviderPtr DefaultChain(DefaultChainOptions options) {
  http::TransportPtr transport = options.transport ? options.transport : http::DefaultTransport();
  // Resolved once, so that each step gets the same non-null environment.
  const os::EnvPtr env = os::EnvOrReal(options.env);
  ProfileProviderOptions profile;
  profile.profile = options.profile;
  profile.role_assumer_factory = options.role_assumer_factory;
  profile.transport = transport;
  profile.region = options.region;
  profile.sso_portal_factory = options.sso_portal_factory;
  profile.sso_oidc_factory = options.sso_oidc_factory;
  profile.env = env;
  // The order here is the precedence, and the names are what the chain's error message shows.
  std::vector<ChainProvider::NamedProvider> providers;
  providers.emplace_back("EnvironmentProvider", std::make_shared<EnvironmentProvider>(env));
  providers.emplace_back("ProfileProvider", std::make_shared<ProfileProvider>(std::move(profile)));
  providers.emplace_back("WebIdentityProvider",
                         std::make_shared<EnvironmentWebIdentityProvider>(
                             options.role_assumer_factory, options.region, env));
  // This provider and the next fetch on each Retrieve, so each gets its own cache; without one,
  // each call that reaches them would send HTTP requests.
  providers.emplace_back("ContainerProvider",
                         std::make_shared<CachingProvider>(std::make_shared<ContainerProvider>(
                             transport, std::chrono::seconds(2), env)));
  providers.emplace_back(
      "InstanceMetadataProvider",
      std::make_shared<CachingProvider>(
          std::make_shared<InstanceMetadataProvider>(transport, std::chrono::seconds(1), env)));
  return std::make_shared<ChainProvider>(std::move(providers));
}

}  // namespace brimhaven::aws::auth
