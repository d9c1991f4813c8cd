#pragma once

#include <memory>
#include <optional>
#include <string>

#include "aws/auth/credentials.h"
#include "aws/endpoints/endpoint.h"
#include "aws/http/transport.h"

namespace brimhaven::aws {

// What a caller sets when it builds AWS clients. Unset members take the SDK defaults from the
// environment and the shared config files (region, credentials chain, retries, endpoints).
struct Config {
  std::string region;
  // Null: the default credential chain.
  auth::CredentialsProviderPtr credentials;
  // Null: the default resolution. Explicitly configured endpoints (AWS_ENDPOINT_URL,
  // AWS_ENDPOINT_URL_<SERVICE>, endpoint_url in the config file) win over any resolver.
  endpoints::ResolverPtr endpoint_resolver;
  // Null: the default HTTP transport (aws/http/http_transport.h).
  http::TransportPtr http_client;
  // Unset: AWS_MAX_ATTEMPTS / max_attempts, else the retry mode's default (3).
  std::optional<int> max_attempts;
};

}  // namespace brimhaven::aws
