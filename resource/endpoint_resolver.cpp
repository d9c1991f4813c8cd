/*
 * Answers STS in us-west-2 with a fixed regional URL and the matching signing region, and hands
 * every other pair to the default resolution with the caller's options.
 */
#include "resource/endpoint_resolver.h"

namespace brimhaven::resource {

Result<aws::endpoints::Endpoint> AWSEndpointResolver::EndpointFor(
    std::string_view service, std::string_view region,
    const aws::endpoints::ResolveOptions& options) const {
  if (service == "sts" && region == "us-west-2") {
    aws::endpoints::Endpoint endpoint;
    endpoint.url = "https://sts.us-west-2.amazonaws.com";
    endpoint.signing_region = "us-west-2";
    return endpoint;
  }
  return aws::endpoints::ResolveDefault(service, region, options);
}

}  // namespace brimhaven::resource
