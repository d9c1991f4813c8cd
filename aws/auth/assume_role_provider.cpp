#include "aws/auth/assume_role_provider.h"

#include "core/format.h"

namespace brimhaven::aws::auth {

namespace {

// One AssumeRole call per Retrieve; the cache in front of it decides when.
class AssumeRoleFetcher : public CredentialsProvider {
 public:
  AssumeRoleFetcher(AssumeRoleOptions options, RoleAssumerPtr assumer)
      : options_(std::move(options)), assumer_(std::move(assumer)) {}

  Result<Credentials> Retrieve(const closer::ContextPtr& context) override {
    if (!assumer_) {
      return Errorf("no STS client is available to assume role %s", options_.role_arn);
    }
    AssumeRoleParams params;
    params.role_arn = options_.role_arn;
    params.role_session_name =
        options_.role_session_name.empty() ? DefaultRoleSessionName() : options_.role_session_name;
    params.external_id = options_.external_id;
    params.duration = options_.duration;
    auto credentials = assumer_->AssumeRole(params, context);
    if (!credentials.ok()) return credentials.error();
    credentials->provider_name = "AssumeRoleProvider";
    return credentials;
  }

 private:
  AssumeRoleOptions options_;
  RoleAssumerPtr assumer_;
};

}  // namespace

AssumeRoleProvider::AssumeRoleProvider(AssumeRoleOptions options, RoleAssumerPtr assumer,
                                       CachingOptions caching) {
  if (options.renewal_window) {
    caching.advisory_window = *options.renewal_window;
    caching.mandatory_window = *options.renewal_window;
  }
  cache_ = std::make_shared<CachingProvider>(
      std::make_shared<AssumeRoleFetcher>(std::move(options), std::move(assumer)),
      std::move(caching));
}

Result<Credentials> AssumeRoleProvider::Retrieve(const closer::ContextPtr& context) {
  return cache_->Retrieve(context);
}

std::string DefaultRoleSessionName() {
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  return "brimhaven-" + std::to_string(millis);
}

}  // namespace brimhaven::aws::auth
