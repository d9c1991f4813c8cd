#pragma once

#include "aws/endpoints/endpoint.h"
#include "aws/http/transport.h"
#include "aws/services/s3/types.h"
#include "core/result.h"

namespace brimhaven::aws::s3 {

inline constexpr std::string_view kService = "s3";

// Whether `bucket` can be the first label of a virtual-hosted address: 3 to 63 lower-case
// letters, digits and dashes, starting and ending with a letter or digit, and not an IP address.
// Names with dots also pass DNS rules but break TLS wildcard certificates, so they are refused.
bool VirtualHostable(std::string_view bucket);

// GET /<key> (relative to the bucket) with the conditional headers and versionId.
Result<http::Request> EncodeGetObject(const GetObjectInput& input);

// Puts the request on the endpoint: virtual-hosted (bucket.host/key) on resolved AWS endpoints
// when the bucket allows it, path style (host/bucket/key) otherwise and on configured
// endpoints. The key's encoding is kept exactly.
Error AddressBucket(http::Request& request, const endpoints::Endpoint& endpoint,
                    std::string_view bucket);

Result<GetObjectOutput> DecodeGetObject(http::Response response);

}  // namespace brimhaven::aws::s3
