#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/env.h"
#include "core/export.h"

namespace brimhaven::aws::endpoints {

// The endpoint settings of the shared config file that apply to one profile.
struct FileEndpointSettings {
  std::optional<std::string> endpoint_url{};  // the profile's own endpoint_url
  // endpoint_url of the `[services x]` section the profile names, by lower-case service key
  // ("s3", "dynamodb", "kms", "sqs", "sns", "sts", "cloudwatch", "sso", "sso_oidc").
  std::map<std::string, std::string> service_endpoint_urls{};
  std::optional<bool> ignore_configured_endpoint_urls{};  // the profile's setting
};

// The SDK service identifier of an endpoint identifier: "s3" -> "S3", "monitoring" ->
// "CLOUDWATCH", "portal.sso" -> "SSO", "oidc" -> "SSO_OIDC", ... (empty for unknown services).
BRIMHAVEN_EXPORT std::string ServiceIdFor(std::string_view service);

// The explicitly configured endpoint address of `service` (an endpoint identifier), highest
// first (the variables are `env`'s): `code_set` > AWS_ENDPOINT_URL_<SERVICE> > AWS_ENDPOINT_URL >
// the `[services x]` endpoint_url > the profile's endpoint_url.
// AWS_IGNORE_CONFIGURED_ENDPOINT_URLS=true (or the profile's ignore_configured_endpoint_urls when
// the variable is unset) ignores everything but `code_set`. Empty values count as unset. nullopt:
// nothing configured, resolvers decide.
BRIMHAVEN_EXPORT std::optional<std::string> ConfiguredEndpointURL(
    std::string_view service, const std::optional<std::string>& code_set, const os::Env& env,
    const FileEndpointSettings& file);

}  // namespace brimhaven::aws::endpoints
