/*
 * Checks the two ways an endpoint is found: derived from service and region, or taken from a URL
 * configured in code, environment or file settings. They are tested apart, since resolvers return
 * an Endpoint with signing details or an error, while ConfiguredEndpointURL returns just an
 * optional URL, with nullopt for nothing configured. A custom resolver shows when a lookup passes
 * on to the default one. The environment cases read from a FakeEnv filled from the table, so the
 * process's variables play no part.
 */
#include <gtest/gtest.h>

#include <map>

#include "aws/endpoints/configured.h"
#include "aws/endpoints/endpoint.h"
#include "tests/support/fake_env.h"
#include "tests/support/test_util.h"

namespace brimhaven::aws::endpoints {
namespace {

// Host and signing details do not always follow the inputs. The streams.dynamodb host signs as
// dynamodb, portal.sso as awsssoportal and oidc as sso-oauth. The region aws-global gives a host
// without a region, signed for us-east-1, and cn-north-1 changes the domain suffix to
// amazonaws.com.cn.
TEST(DefaultResolution, PublishedEndpointsPerServiceAndRegion) {
  // Rows are filled by position, so the order of these fields must match them. The signing region
  // is separate from the region because aws-global signs as us-east-1.
  struct Case {
    std::string service, region, url, signing_region, signing_name;
    ResolveOptions options;
  } cases[] = {
      {"sts", "us-west-2", "https://sts.us-west-2.amazonaws.com", "us-west-2", "sts", {}},
      {"s3", "us-west-2", "https://s3.us-west-2.amazonaws.com", "us-west-2", "s3", {}},
      {"dynamodb",
       "us-west-2",
       "https://dynamodb.us-west-2.amazonaws.com",
       "us-west-2",
       "dynamodb",
       {}},
      {"streams.dynamodb",
       "us-west-2",
       "https://streams.dynamodb.us-west-2.amazonaws.com",
       "us-west-2",
       "dynamodb",
       {}},
      {"kms", "eu-central-1", "https://kms.eu-central-1.amazonaws.com", "eu-central-1", "kms", {}},
      {"sqs",
       "ap-southeast-2",
       "https://sqs.ap-southeast-2.amazonaws.com",
       "ap-southeast-2",
       "sqs",
       {}},
      {"sns", "us-east-1", "https://sns.us-east-1.amazonaws.com", "us-east-1", "sns", {}},
      {"monitoring",
       "us-west-2",
       "https://monitoring.us-west-2.amazonaws.com",
       "us-west-2",
       "monitoring",
       {}},
      {"sts", "aws-global", "https://sts.amazonaws.com", "us-east-1", "sts", {}},
      {"portal.sso",
       "eu-west-1",
       "https://portal.sso.eu-west-1.amazonaws.com",
       "eu-west-1",
       "awsssoportal",
       {}},
      {"oidc", "eu-west-1", "https://oidc.eu-west-1.amazonaws.com", "eu-west-1", "sso-oauth", {}},
      {"dynamodb",
       "cn-north-1",
       "https://dynamodb.cn-north-1.amazonaws.com.cn",
       "cn-north-1",
       "dynamodb",
       {}},
      {"kms",
       "us-gov-west-1",
       "https://kms.us-gov-west-1.amazonaws.com",
       "us-gov-west-1",
       "kms",
       {}},
      {"kms",
       "us-east-1",
       "https://kms-fips.us-east-1.amazonaws.com",
       "us-east-1",
       "kms",
       {.use_fips = true}},
      {"s3",
       "us-east-1",
       "https://s3.dualstack.us-east-1.amazonaws.com",
       "us-east-1",
       "s3",
       {.use_dualstack = true}},
      {"sqs",
       "us-east-1",
       "https://sqs.us-east-1.api.aws",
       "us-east-1",
       "sqs",
       {.use_dualstack = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service + " " + c.region);
    // The options change the host's form. FIPS turns kms into kms-fips, while dual-stack depends
    // on the service: s3 gains a "dualstack" label and keeps its domain, but sqs moves to api.aws.
    auto e = DefaultResolver()->EndpointFor(c.service, c.region, c.options);
    ASSERT_OK(e);
    EXPECT_EQ(e->url, c.url);
    EXPECT_EQ(e->signing_region, c.signing_region);
    EXPECT_EQ(e->signing_name, c.signing_name);
    EXPECT_EQ(e->signing_method, "v4");
    EXPECT_FALSE(e->configured);
  }
}

TEST(DefaultResolution, RejectsWhatCannotBeAHostName) {
  EXPECT_EQ(ResolveDefault("sts", "").error().message(), "could not find region configuration");
  // The region becomes part of the host name. Dots and a slash inside it would move the host to
  // another domain and turn the usual suffix into a path, so the text is refused.
  EXPECT_EQ(ResolveDefault("sts", "us-west-2.evil.com/x").error().message(),
            "invalid AWS region \"us-west-2.evil.com/x\"");
  // Upper case is rejected, not folded to lower case.
  EXPECT_FALSE(ResolveDefault("sts", "US-WEST-2").ok());
  // A service outside the known set is an error; no host name is made up from its name.
  EXPECT_EQ(ResolveDefault("lambda", "us-west-2").error().message(),
            "unknown AWS service \"lambda\"");
}

TEST(PluggableResolver, FallsBackToTheDefaultOnlyWhenAskedTo) {
  // Gives each of the three possible answers: an endpoint for sts in us-west-2, a plain error for
  // kms, and ErrNoEndpoint for the rest.
  auto custom = std::make_shared<FuncResolver>([](std::string_view service, std::string_view region,
                                                  const ResolveOptions&) -> Result<Endpoint> {
    if (service == "sts" && region == "us-west-2") {
      return Endpoint{.url = "https://sts.us-west-2.amazonaws.com", .signing_region = "us-west-2"};
    }
    // A plain error ends the lookup, so a resolver can forbid a service without the default
    // answering in its place.
    if (service == "kms") return Error::New("kms is not allowed here");
    // This particular error is the request to fall back; dynamodb in eu-west-1 gets its default
    // URL through it.
    return ErrNoEndpoint();
  });
  auto resolver = WithFallback(custom);
  auto sts = resolver->EndpointFor("sts", "us-west-2", {});
  ASSERT_OK(sts);
  EXPECT_EQ(sts->signing_name, "");  // the caller fills in the defaults
  auto dynamo = resolver->EndpointFor("dynamodb", "eu-west-1", {});
  ASSERT_OK(dynamo);
  EXPECT_EQ(dynamo->url, "https://dynamodb.eu-west-1.amazonaws.com");
  EXPECT_EQ(resolver->EndpointFor("kms", "us-west-2", {}).error().message(),
            "kms is not allowed here");
  // Compares pointers: with no custom resolver the shared default itself comes back, not a wrapper
  // around it.
  EXPECT_EQ(WithFallback(nullptr), DefaultResolver());
}

// The order is code, service variable, general variable, services section, profile endpoint. The
// ignore switch drops everything but the URL from code, and when set as a variable it overrides
// the profile's own value, in either case of letters for "TRUE".
TEST(ConfiguredEndpoints, PrecedenceFromCodeToProfile) {
  using Env = std::map<std::string, std::string>;
  FileEndpointSettings file;
  file.endpoint_url = "http://profile";
  // The keys are service ids in lower case, not the names used for lookups: "monitoring" is found
  // under cloudwatch and "oidc" under sso_oidc.
  file.service_endpoint_urls = {{"dynamodb", "http://services-dynamodb"},
                                {"cloudwatch", "http://services-cloudwatch"},
                                {"sso_oidc", "http://services-sso-oidc"}};
  // The name labels the row in failure output, and a want of nullopt means that no configured URL
  // applies.
  struct Case {
    std::string name;
    std::string service;
    std::optional<std::string> code;
    Env env;
    FileEndpointSettings file;
    std::optional<std::string> want;
  } cases[] = {
      {"code wins over everything",
       "dynamodb",
       "http://code",
       {{"AWS_ENDPOINT_URL_DYNAMODB", "http://env-service"},
        {"AWS_ENDPOINT_URL", "http://env"},
        {"AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", "true"}},
       file,
       "http://code"},
      {"service variable",
       "dynamodb",
       std::nullopt,
       {{"AWS_ENDPOINT_URL_DYNAMODB", "http://env-service"}, {"AWS_ENDPOINT_URL", "http://env"}},
       file,
       "http://env-service"},
      {"another service's variable does not apply",
       "kms",
       std::nullopt,
       {{"AWS_ENDPOINT_URL_DYNAMODB", "http://env-service"}},
       file,
       "http://profile"},
      {"general variable",
       "dynamodb",
       std::nullopt,
       {{"AWS_ENDPOINT_URL", "http://env"}},
       file,
       "http://env"},
      {"services section", "dynamodb", std::nullopt, {}, file, "http://services-dynamodb"},
      {"cloudwatch is monitoring",
       "monitoring",
       std::nullopt,
       {},
       file,
       "http://services-cloudwatch"},
      {"cloudwatch variable",
       "monitoring",
       std::nullopt,
       {{"AWS_ENDPOINT_URL_CLOUDWATCH", "http://cw"}},
       file,
       "http://cw"},
      {"streams variable, not DynamoDB's",
       "streams.dynamodb",
       std::nullopt,
       {{"AWS_ENDPOINT_URL_DYNAMODB_STREAMS", "http://streams"},
        {"AWS_ENDPOINT_URL_DYNAMODB", "http://env-service"}},
       file,
       "http://streams"},
      {"streams under the general variable",
       "streams.dynamodb",
       std::nullopt,
       {{"AWS_ENDPOINT_URL_DYNAMODB", "http://env-service"}, {"AWS_ENDPOINT_URL", "http://env"}},
       file,
       "http://env"},
      {"profile endpoint", "sqs", std::nullopt, {}, file, "http://profile"},
      {"sso-oidc's key", "oidc", std::nullopt, {}, file, "http://services-sso-oidc"},
      {"sso portal variable",
       "portal.sso",
       std::nullopt,
       {{"AWS_ENDPOINT_URL_SSO", "http://portal"}, {"AWS_ENDPOINT_URL_SSO_OIDC", "http://oidc"}},
       file,
       "http://portal"},
      {"empty values are unset",
       "sqs",
       std::nullopt,
       {{"AWS_ENDPOINT_URL_SQS", ""}, {"AWS_ENDPOINT_URL", ""}},
       file,
       "http://profile"},
      {"ignore variable",
       "dynamodb",
       std::nullopt,
       {{"AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", "TRUE"}, {"AWS_ENDPOINT_URL", "http://env"}},
       file,
       std::nullopt},
      {"ignore in the profile",
       "dynamodb",
       std::nullopt,
       {{"AWS_ENDPOINT_URL", "http://env"}},
       FileEndpointSettings{.endpoint_url = "http://profile",
                            .ignore_configured_endpoint_urls = true},
       std::nullopt},
      {"variable false overrides the profile's ignore",
       "dynamodb",
       std::nullopt,
       {{"AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", "false"}, {"AWS_ENDPOINT_URL", "http://env"}},
       FileEndpointSettings{.ignore_configured_endpoint_urls = true},
       "http://env"},
      {"nothing configured", "sts", std::nullopt, {}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Env for each row keeps one row's variables from leaking into the next.
    brimhaven::testing::FakeEnv env;
    for (const auto& [name, value] : c.env) env.Set(name, value);
    EXPECT_EQ(ConfiguredEndpointURL(c.service, c.code, env, c.file), c.want);
  }
}

// The id is the suffix that follows AWS_ENDPOINT_URL_ in a service's variable, so "oidc" is read
// from AWS_ENDPOINT_URL_SSO_OIDC.
TEST(ConfiguredEndpoints, ServiceIdentifiers) {
  EXPECT_EQ(ServiceIdFor("monitoring"), "CLOUDWATCH");
  EXPECT_EQ(ServiceIdFor("dynamodb"), "DYNAMODB");
  EXPECT_EQ(ServiceIdFor("s3"), "S3");
  EXPECT_EQ(ServiceIdFor("portal.sso"), "SSO");
  EXPECT_EQ(ServiceIdFor("oidc"), "SSO_OIDC");
  // An unknown service yields an empty id here, whereas ResolveDefault reports an error for the
  // same name.
  EXPECT_EQ(ServiceIdFor("lambda"), "");
}

}  // namespace
}  // namespace brimhaven::aws::endpoints
