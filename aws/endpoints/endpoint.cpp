/*
 * Builds the default AWS endpoint of a service from its identifier, the region and the FIPS and
 * dual-stack options, along with the name and region to sign for. ResolveDefault holds the rules,
 * and both resolver classes end in it: one calls it directly, the other only after a caller's own
 * resolver has declined. WithFallback picks between them, so its callers never hold a null
 * resolver.
 */
#include "aws/endpoints/endpoint.h"

#include "core/format.h"

namespace brimhaven::aws::endpoints {
namespace {

struct Partition {
  std::string_view dns_suffix;
  std::string_view dualstack_suffix;
};

constexpr Partition kAws{"amazonaws.com", "api.aws"};
constexpr Partition kAwsCn{"amazonaws.com.cn", "api.amazonwebservices.com.cn"};
constexpr Partition kAwsUsGov{"amazonaws.com", "api.aws"};

// substr clamps to the text's length, so a text shorter than the prefix simply does not match.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// A region is one DNS label of lower-case letters, digits and dashes.
bool ValidRegion(std::string_view region) {
  // The region becomes a label of the host name, hence the DNS limit of 63 characters and no dash
  // at either end.
  if (region.empty() || region.size() > 63 || region.front() == '-' || region.back() == '-') {
    return false;
  }
  for (char c : region) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// Goes by prefix alone: "cn-north-1" gets the China suffixes, while a region newer than this code
// still resolves.
const Partition& PartitionOf(std::string_view region) {
  if (StartsWith(region, "cn-")) return kAwsCn;
  if (StartsWith(region, "us-gov-")) return kAwsUsGov;
  // Unknown region patterns resolve in the aws partition, as in the SDKs.
  return kAws;
}

// A service added here also needs a row in kServices in configured.cpp, or its own endpoint
// variable and file key are not looked up.
bool KnownService(std::string_view service) {
  for (std::string_view s : {"sts", "s3", "dynamodb", "streams.dynamodb", "kms", "sqs", "sns",
                             "monitoring", "portal.sso", "oidc"}) {
    if (s == service) return true;
  }
  return false;
}

class DefaultResolverImpl : public Resolver {
 public:
  Result<Endpoint> EndpointFor(std::string_view service, std::string_view region,
                               const ResolveOptions& options) const override {
    return ResolveDefault(service, region, options);
  }
};

// Asks the caller's resolver first. Only ErrNoEndpoint moves on to the default rules; any other
// error is returned, so a failing resolver does not silently send requests to the default address.
// `primary_` is not null, as WithFallback checks it.
class FallbackResolver : public Resolver {
 public:
  explicit FallbackResolver(ResolverPtr primary) : primary_(std::move(primary)) {}
  Result<Endpoint> EndpointFor(std::string_view service, std::string_view region,
                               const ResolveOptions& options) const override {
    auto endpoint = primary_->EndpointFor(service, region, options);
    if (endpoint.ok() || !endpoint.error().Is(ErrNoEndpoint())) return endpoint;
    return ResolveDefault(service, region, options);
  }

 private:
  ResolverPtr primary_;
};

}  // namespace

// Other identifiers are their own signing names, for example "monitoring".
std::string DefaultSigningName(std::string_view service) {
  // The IAM Identity Center services sign (where they sign at all) under their own names.
  if (service == "portal.sso") return "awsssoportal";
  if (service == "oidc") return "sso-oauth";
  // DynamoDB Streams has a host of its own but signs as DynamoDB.
  if (service == "streams.dynamodb") return "dynamodb";
  return std::string(service);
}

Result<Endpoint> ResolveDefault(std::string_view service, std::string_view region,
                                const ResolveOptions& options) {
  if (region.empty()) return Error::New("could not find region configuration");
  if (!KnownService(service)) return Error::New(Sprintf("unknown AWS service %q", service));
  Endpoint endpoint;
  endpoint.signing_name = DefaultSigningName(service);
  endpoint.signing_method = "v4";
  endpoint.signing_region = std::string(region);
  // The STS global endpoint answers for the pseudo-region "aws-global", signed for us-east-1.
  if (service == "sts" && region == "aws-global" && !options.use_fips && !options.use_dualstack) {
    // Returns before the region check and the host patterns below, since this host has no region
    // in it.
    endpoint.url = "https://sts.amazonaws.com";
    endpoint.signing_region = "us-east-1";
    return endpoint;
  }
  if (!ValidRegion(region)) return Error::New(Sprintf("invalid AWS region %q", region));
  const Partition& partition = PartitionOf(region);
  std::string host;
  if (options.use_dualstack && service == "s3") {
    // S3 keeps the ordinary DNS suffix and marks dual-stack with a label of its own; with FIPS as
    // well the host starts "s3-fips.dualstack". Other services switch to the partition's
    // dual-stack suffix instead.
    host = Sprintf("s3%s.dualstack.%s.%s", options.use_fips ? "-fips" : "", region,
                   partition.dns_suffix);
  } else if (options.use_dualstack) {
    host = Sprintf("%s%s.%s.%s", service, options.use_fips ? "-fips" : "", region,
                   partition.dualstack_suffix);
  } else if (options.use_fips) {
    host = Sprintf("%s-fips.%s.%s", service, region, partition.dns_suffix);
  } else {
    host = Sprintf("%s.%s.%s", service, region, partition.dns_suffix);
  }
  endpoint.url = "https://" + host;
  return endpoint;
}

// One stateless instance serves all callers; the static is initialised once, even with several
// threads.
ResolverPtr DefaultResolver() {
  static const ResolverPtr resolver = std::make_shared<DefaultResolverImpl>();
  return resolver;
}

// The value a custom resolver returns to decline a service; FallbackResolver compares against it.
const Error& ErrNoEndpoint() {
  static const Error error = Error::New("endpoint not found");
  return error;
}

ResolverPtr WithFallback(ResolverPtr primary) {
  if (!primary) return DefaultResolver();
  return std::make_shared<FallbackResolver>(std::move(primary));
}

}  // namespace brimhaven::aws::endpoints
