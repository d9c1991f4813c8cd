#pragma once

#include "aws/endpoints/endpoint.h"

namespace brimhaven::resource {

// The endpoint resolver of every AWS configuration built here: STS in us-west-2 goes to the
// regional endpoint, everything else to the default resolution. Explicitly configured
// endpoints (AWS_ENDPOINT_URL_STS, AWS_ENDPOINT_URL, the config file) still win, because the
// session consults them before any resolver.
class AWSEndpointResolver final : public aws::endpoints::Resolver {
 public:
  Result<aws::endpoints::Endpoint> EndpointFor(
      std::string_view service, std::string_view region,
      const aws::endpoints::ResolveOptions& options) const override;
};

}  // namespace brimhaven::resource
