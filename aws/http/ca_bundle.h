#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "aws/http/trust_store.h"
#include "aws/sharedconfig/shared_config.h"
#include "core/env.h"
#include "core/result.h"

namespace brimhaven::aws::http {

// A CA bundle that replaces the system's trust anchors, and the setting that named it.
struct CABundleSetting {
  std::string path;
  std::string origin;  // "AWS_CA_BUNDLE", or "ca_bundle of profile NAME"
};

// The CA bundle as the AWS SDKs find it, from `env`'s variables: AWS_CA_BUNDLE when set and not
// empty, else `ca_bundle`
// of the active profile (AWS_PROFILE, else "default") in the shared config file; nullopt: the
// system's trust store. The config file is only loaded (`load_config`) without AWS_CA_BUNDLE;
// its loading error is returned.
Result<std::optional<CABundleSetting>> FindCABundle(
    const os::Env& env, const std::function<Result<sharedconfig::SharedConfig>()>& load_config);

// The trust store of this process's transports: the configured CA bundle, else the system's.
// Found and loaded on the first call, from the process environment and the shared config file;
// every later call returns the same store, or the same error (a bundle that cannot be read, a
// malformed config file). Certificate verification is never turned off.
Result<TrustStore::Ptr> ConfiguredTrustStore();

}  // namespace brimhaven::aws::http
