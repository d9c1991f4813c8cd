/*
 * Decides which certificates the process's transports trust. FindCABundle only reports a path and
 * the setting that named it, without opening the bundle; ConfiguredTrustStore then loads it and
 * quotes that setting if loading fails. The system store is chosen only when no bundle is
 * configured: a failure on the way is returned instead of quietly falling back to it.
 */
#include "aws/http/ca_bundle.h"

#include "core/format.h"

namespace brimhaven::aws::http {

namespace {

std::optional<std::string> NonEmpty(std::optional<std::string> value) {
  if (value && value->empty()) return std::nullopt;
  return value;
}

}  // namespace

Result<std::optional<CABundleSetting>> FindCABundle(
    const os::Env& env, const std::function<Result<sharedconfig::SharedConfig>()>& load_config) {
  if (auto path = NonEmpty(env.Variable("AWS_CA_BUNDLE"))) {
    return std::optional<CABundleSetting>(CABundleSetting{*path, "AWS_CA_BUNDLE"});
  }
  auto config = load_config();
  if (!config.ok()) return config.error();
  std::string profile = NonEmpty(env.Variable("AWS_PROFILE")).value_or("default");
  // A setting of the config file only, as the SDKs read it.
  if (auto section = config->GetProfile(profile)) {
    const auto& properties = section->config_properties();
    auto found = properties.find("ca_bundle");
    if (found != properties.end() && !found->second.empty()) {
      return std::optional<CABundleSetting>(
          CABundleSetting{found->second, Sprintf("ca_bundle of profile %s", profile)});
    }
  }
  // Success without a value, which callers must tell apart from an error.
  return std::optional<CABundleSetting>();
}

Result<TrustStore::Ptr> ConfiguredTrustStore() {
  // Resolved once for the process and never destroyed, like the transports that use it.
  static const Result<TrustStore::Ptr>* configured = [] {
    // Runs once, so later changes to the variables or files have no effect until the process
    // restarts.
    auto setting = FindCABundle(*os::RealEnv(), [] { return sharedconfig::SharedConfig::Load(); });
    if (!setting.ok()) return new Result<TrustStore::Ptr>(setting.error());
    // One star reaches the optional inside the Result, two the setting itself.
    if (!*setting) return new Result<TrustStore::Ptr>(TrustStore::System());
    auto store = TrustStore::FromBundle((*setting)->path);
    if (!store.ok()) {
      return new Result<TrustStore::Ptr>(
          Errorf("%s (set by %s)", store.error().message(), (*setting)->origin));
    }
    return new Result<TrustStore::Ptr>(*std::move(store));
  }();
  return *configured;
}

}  // namespace brimhaven::aws::http
