#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/export.h"
#include "core/result.h"

namespace brimhaven::aws::endpoints {

// Where requests for one service in one region go, and how they are signed.
struct Endpoint {
  std::string url{};             // "https://dynamodb.us-west-2.amazonaws.com" (may carry a path)
  std::string signing_region{};  // empty: the region that was asked for
  std::string signing_name{};    // empty: the service's default signing name
  std::string signing_method{};  // empty or "v4"
  // True when the address comes from explicit configuration (code, environment, config file)
  // rather than from a resolver; S3 then uses path-style addressing.
  bool configured = false;
};

struct ResolveOptions {
  bool use_fips = false;
  bool use_dualstack = false;
};

// Resolves the endpoint of a service. `service` is the endpoint identifier ("sts", "s3",
// "dynamodb", "kms", "sqs", "sns", "monitoring", "portal.sso", "oidc"). Implementations are safe to
// call from several threads at once.
class BRIMHAVEN_EXPORT Resolver {
 public:
  virtual ~Resolver() = default;
  virtual Result<Endpoint> EndpointFor(std::string_view service, std::string_view region,
                                       const ResolveOptions& options) const = 0;
};

using ResolverPtr = std::shared_ptr<Resolver>;

// AWS's published endpoints for the services this layer speaks, in the aws, aws-cn and
// aws-us-gov partitions. An unknown service or a malformed region is an error.
BRIMHAVEN_EXPORT Result<Endpoint> ResolveDefault(std::string_view service, std::string_view region,
                                                 const ResolveOptions& options = {});

// A Resolver that answers with ResolveDefault.
BRIMHAVEN_EXPORT ResolverPtr DefaultResolver();

// A resolver built from a function, for callers that override a few services.
class BRIMHAVEN_EXPORT FuncResolver : public Resolver {
 public:
  using Func = std::function<Result<Endpoint>(std::string_view service, std::string_view region,
                                              const ResolveOptions& options)>;
  explicit FuncResolver(Func func) : func_(std::move(func)) {}
  Result<Endpoint> EndpointFor(std::string_view service, std::string_view region,
                               const ResolveOptions& options) const override {
    return func_(service, region, options);
  }

 private:
  Func func_{};
};

// Returned by a resolver that has no answer for a service: WithFallback then asks the default.
BRIMHAVEN_EXPORT const Error& ErrNoEndpoint();

// A resolver that asks `primary` first and the default resolution when `primary` is null or
// fails with ErrNoEndpoint(). Any other error of `primary` is returned.
BRIMHAVEN_EXPORT ResolverPtr WithFallback(ResolverPtr primary);

// The default signing name of an endpoint identifier ("monitoring" -> "monitoring",
// "s3" -> "s3", ...).
BRIMHAVEN_EXPORT std::string DefaultSigningName(std::string_view service);

}  // namespace brimhaven::aws::endpoints
