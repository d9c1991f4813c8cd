/*
 * Checks which endpoint AWS requests go to and which credentials they carry. The resolver gives a
 * regional STS address for one region and otherwise has to agree with the default resolver, errors
 * included. The configurer passes given credentials through when no role is named and puts the
 * custom resolver into the client configuration.
 */
#include "resource/endpoint_resolver.h"

#include <gtest/gtest.h>

#include "resource/aws_configurer.h"
#include "tests/support/test_util.h"

namespace brimhaven::resource {
namespace {

TEST(AWSEndpointResolverTest, RegionalSTSOnlyForUsWest2) {
  AWSEndpointResolver resolver;
  auto sts = resolver.EndpointFor("sts", "us-west-2", {});
  ASSERT_OK(sts);
  EXPECT_EQ(sts->url, "https://sts.us-west-2.amazonaws.com");
  EXPECT_EQ(sts->signing_region, "us-west-2");
  EXPECT_EQ(sts->signing_name, "");
  EXPECT_EQ(sts->signing_method, "");

  // The last two pairs differ from the special case in letter case alone, so the match must be
  // exact.
  static const struct {
    const char* service;
    const char* region;
  } others[] = {{"sts", "us-east-1"}, {"sts", "eu-west-1"}, {"dynamodb", "us-west-2"},
                {"s3", "us-west-2"},  {"STS", "us-west-2"}, {"sts", "US-WEST-2"}};
  for (const auto& c : others) {
    auto got = resolver.EndpointFor(c.service, c.region, {});
    // The expected value comes from the default resolver itself, so no address is repeated here.
    auto want = aws::endpoints::ResolveDefault(c.service, c.region, {});
    ASSERT_EQ(got.ok(), want.ok()) << c.service << " " << c.region;
    if (!got.ok()) {
      EXPECT_EQ(got.error().message(), want.error().message());
      // A failed result holds no endpoint to compare.
      continue;
    }
    EXPECT_EQ(got->url, want->url) << c.service << " " << c.region;
    EXPECT_EQ(got->signing_region, want->signing_region);
    EXPECT_EQ(got->signing_name, want->signing_name);
  }
}

TEST(AWSConfigurerTest, NoRoleKeepsTheGivenCredentials) {
  AWSConfigurer configurer{"us-west-2", nullptr};
  EXPECT_EQ(configurer.AWSCredentials(nullptr, {}), nullptr);
  // Empty role names count as no role, so nothing is wrapped around the credentials.
  EXPECT_EQ(configurer.AWSCredentials(nullptr, {"", ""}), nullptr);
  auto base = configurer.BaseAWSCredentials("some-profile");
  ASSERT_NE(base, nullptr);
  // Compares pointers: the very same object must come back, not an equal copy.
  EXPECT_EQ(configurer.AWSCredentials(base, {""}), base);
  // An empty profile name gives no provider at all.
  EXPECT_EQ(configurer.BaseAWSCredentials(""), nullptr);

  aws::Config config = configurer.AWSConfig(base, {});
  EXPECT_EQ(config.region, "us-west-2");
  EXPECT_EQ(config.credentials, base);
  EXPECT_NE(std::dynamic_pointer_cast<AWSEndpointResolver>(config.endpoint_resolver), nullptr);
  EXPECT_EQ(config.http_client, nullptr);
  // A role replaces the credentials, lazily: building them sends nothing.
  EXPECT_NE(configurer.AWSCredentials(base, {"arn:aws:iam::123456789012:role/a"}), base);
}

}  // namespace
}  // namespace brimhaven::resource
