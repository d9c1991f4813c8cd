/*
 * Decides whether an explicitly configured address replaces normal endpoint resolution. One table
 * translates an endpoint identifier into the names used by environment variables and by the config
 * file, and ConfiguredEndpointURL walks the sources from strongest to weakest, returning the first
 * non-empty one.
 */
#include "aws/endpoints/configured.h"

#include <algorithm>
#include <cctype>

namespace brimhaven::aws::endpoints {
namespace {

struct ServiceNames {
  std::string_view endpoint_id;  // "monitoring"
  std::string_view service_id;   // "CLOUDWATCH" (env suffix)
  std::string_view config_key;   // "cloudwatch"
};

// The three spellings can differ: "monitoring" is read from AWS_ENDPOINT_URL_CLOUDWATCH and from
// the file key "cloudwatch".
constexpr ServiceNames kServices[] = {
    {"s3", "S3", "s3"},
    {"dynamodb", "DYNAMODB", "dynamodb"},
    {"streams.dynamodb", "DYNAMODB_STREAMS", "dynamodb_streams"},
    {"kms", "KMS", "kms"},
    {"sqs", "SQS", "sqs"},
    {"sns", "SNS", "sns"},
    {"sts", "STS", "sts"},
    {"monitoring", "CLOUDWATCH", "cloudwatch"},
    {"portal.sso", "SSO", "sso"},
    {"oidc", "SSO_OIDC", "sso_oidc"},
};

// Points into the static table, so the result stays valid; null for an unknown service.
const ServiceNames* Find(std::string_view service) {
  for (const auto& s : kServices) {
    if (s.endpoint_id == service) return &s;
  }
  return nullptr;
}

std::optional<std::string> NonEmpty(std::optional<std::string> value) {
  if (value && value->empty()) return std::nullopt;
  return value;
}

bool IsTrue(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text == "true";
}

}  // namespace

std::string ServiceIdFor(std::string_view service) {
  const ServiceNames* names = Find(service);
  return names ? std::string(names->service_id) : std::string();
}

std::optional<std::string> ConfiguredEndpointURL(std::string_view service,
                                                 const std::optional<std::string>& code_set,
                                                 const os::Env& env,
                                                 const FileEndpointSettings& file) {
  // Checked before the ignore switch, which must not turn off an address set in code.
  if (auto url = NonEmpty(code_set)) return url;
  const ServiceNames* names = Find(service);
  auto ignore = env.Variable("AWS_IGNORE_CONFIGURED_ENDPOINT_URLS");
  // A non-empty variable overrides the profile in both directions: "false" here keeps configured
  // URLs in use even if the profile ignores them.
  if (ignore && !ignore->empty()) {
    if (IsTrue(*ignore)) return std::nullopt;
  } else if (file.ignore_configured_endpoint_urls.value_or(false)) {
    return std::nullopt;
  }
  // An unknown service skips the specific lookups but can still get the general addresses.
  if (names) {
    if (auto url = NonEmpty(env.Variable("AWS_ENDPOINT_URL_" + std::string(names->service_id)))) {
      return url;
    }
  }
  if (auto url = NonEmpty(env.Variable("AWS_ENDPOINT_URL"))) return url;
  if (names) {
    auto it = file.service_endpoint_urls.find(std::string(names->config_key));
    if (it != file.service_endpoint_urls.end() && !it->second.empty()) return it->second;
  }
  return NonEmpty(file.endpoint_url);
}

}  // namespace brimhaven::aws::endpoints
