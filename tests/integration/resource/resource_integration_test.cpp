// Environment documents, role chains and the caller's identity against tools/local-aws.
#include <gtest/gtest.h>

#include "aws/auth/static_provider.h"
#include "resource/aws_configurer.h"
#include "resource/environment.h"
#include "tests/support/local_stack.h"
#include "tests/support/test_util.h"

namespace brimhaven::resource {
namespace {

using testing::TheLocalStack;

// Loads environment documents, assumes role chains and asks for the caller's identity, then
// compares the results with what the local stack recorded. The access key on a request tells who
// made it: matching it with the key issued by an earlier AssumeRole proves the order of a chain.
// The stack is reset before each test, so request counts start from zero, but the cache of loaded
// documents belongs to the process and outlives the reset.
nlohmann::json RequestsOf(const std::string& service, const std::string& operation) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& r : TheLocalStack()->Requests()) {
    if (r["service"] == service && r["operation"] == operation) out.push_back(r);
  }
  return out;
}

class ResourceIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override { TheLocalStack()->Reset(); }
};

// The only test of this program that loads "local": the cache lives as long as the process.
TEST_F(ResourceIntegrationTest, EnvironmentDocumentIsReadOncePerProcess) {
  auto config = GetConfigForEnvironment("local");
  ASSERT_OK(config);
  EXPECT_EQ(config->Environment, "local");
  EXPECT_EQ(config->TableName, "brimhaven-local");
  EXPECT_EQ(config->InventoryStatusURL, TheLocalStack()->endpoint() + "/inventory");
  EXPECT_EQ(config->KMSKey.Region, "us-west-2");

  auto reads = RequestsOf("s3", "GetObject");
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0]["params"]["Bucket"], "qzt-brimhaven");
  EXPECT_EQ(reads[0]["params"]["Key"], "brimhaven-configs/local.json");
  // Read as the reader role, which was assumed with the default chain's credentials, for 900 s.
  auto roles = TheLocalStack()->AssumedRoles();
  ASSERT_EQ(roles.size(), 1u);
  EXPECT_EQ(roles[0]["roleArn"], ConfigReaderRoleArn());
  EXPECT_EQ(roles[0]["accessKeyId"], TheLocalStack()->access_key_id());
  // The key that signed the read is the one STS issued for the role, not the default chain's.
  EXPECT_EQ(reads[0]["accessKeyId"], roles[0]["issuedAccessKeyId"]);
  auto assume = RequestsOf("sts", "AssumeRole");
  ASSERT_EQ(assume.size(), 1u);
  EXPECT_EQ(assume[0]["params"]["DurationSeconds"], "900");

  for (int i = 0; i < 3; ++i) {
    auto again = GetConfigForEnvironment("local");
    ASSERT_OK(again);
    // Compared by value with the first result, so a cached document has to come back complete.
    EXPECT_EQ(*again, *config);
  }
  EXPECT_EQ(RequestsOf("s3", "GetObject").size(), 1u);
  // Counts requests to every service, so the repeated loads did not assume the role again either.
  EXPECT_EQ(TheLocalStack()->Requests().size(), 2u);  // the AssumeRole and the one read
}

TEST_F(ResourceIntegrationTest, MissingDocumentIsAnErrorAndNotCached) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto config = GetConfigForEnvironment("no-such-env");
    ASSERT_FALSE(config.ok());
    const std::string want =
        "object: qzt-brimhaven/brimhaven-configs/no-such-env.json does not exist. err: NoSuchKey";
    // Only the start is compared; whatever the service adds after the error code may vary.
    EXPECT_EQ(config.error().message().substr(0, want.size()), want) << config.error().message();
  }
  // One read for each attempt: a remembered failure would leave one, and retrying a missing key
  // would give more than two.
  EXPECT_EQ(RequestsOf("s3", "GetObject").size(), 2u);
}

// A document that cannot be reached says which one, through which role, and why; the cause's
// kind stays, so a caller can still tell a network failure.
TEST_F(ResourceIntegrationTest, AFailureOnTheWayToTheDocumentNamesItAndTheRole) {
  const std::string role = ConfigReaderRoleArn();
  const struct {
    const char* variable;
    std::string prefix;
  } cases[] = {
      {"AWS_ENDPOINT_URL_STS", "Error assuming role " + role +
                                   " to read qzt-brimhaven/brimhaven-configs/unreachable.json, "
                                   "err: "},
      {"AWS_ENDPOINT_URL_S3",
       "Error retrieving obj from s3: "
       "qzt-brimhaven/brimhaven-configs/unreachable.json through role " +
           role + ", err: "},
  };
  // Each case closes one endpoint. Without STS the role cannot be assumed and S3 is never reached;
  // without S3 the role is assumed and the read fails. The two messages therefore differ.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    // Both variables are restored at the end of each pass, so STS works again when the S3 case
    // runs.
    testing::ScopedEnv closed(c.variable, "http://127.0.0.1:9");
    // One attempt avoids waiting through retries against a port where no answer is expected.
    testing::ScopedEnv once("AWS_MAX_ATTEMPTS", "1");
    auto config = GetConfigForEnvironment("unreachable");
    ASSERT_FALSE(config.ok());
    EXPECT_EQ(config.error().message().rfind(c.prefix, 0), 0u) << config.error().message();
    EXPECT_NE(config.error().message().find("127.0.0.1:9"), std::string::npos);
    EXPECT_TRUE(config.error().IsNetwork());
  }
}

TEST_F(ResourceIntegrationTest, EnvironmentNameReachesS3AsExactlyThatKey) {
  // Each of these names would read the "local" document if the key were normalised or sent
  // without encoding (dot segments, a query, a fragment, an escape decoded twice).
  for (const std::string env : {"x/../local", "../brimhaven-configs/local", "local.json?",
                                "local.json#", "%6Cocal", "./local"}) {
    auto config = GetConfigForEnvironment(env);
    ASSERT_FALSE(config.ok()) << env;
    // The name goes into the key unchanged: "local.json?" asks for "local.json?.json", which would
    // shrink to the existing local.json if the question mark began a query.
    const std::string want =
        "object: qzt-brimhaven/brimhaven-configs/" + env + ".json does not exist. err: NoSuchKey";
    EXPECT_EQ(config.error().message().substr(0, want.size()), want) << config.error().message();
  }
  auto reads = RequestsOf("s3", "GetObject");
  // One read for each of the six names, so none was refused before it was sent or answered from
  // the cache.
  ASSERT_EQ(reads.size(), 6u);
  EXPECT_EQ(reads[0]["params"]["Key"], "brimhaven-configs/x/../local.json");
  // %6C is the letter l. Sent as %256C it decodes once to the literal %6Cocal; a second decoding
  // would give local.json, which exists.
  EXPECT_EQ(reads[4]["params"]["Key"], "brimhaven-configs/%6Cocal.json");
}

TEST_F(ResourceIntegrationTest, RoleChainIsAssumedLazilyEachWithThePreviousCredentials) {
  const std::string a = "arn:aws:iam::000000000000:role/chain-a";
  const std::string b = "arn:aws:iam::000000000000:role/team/chain-b";
  AWSConfigurer configurer{"us-west-2", nullptr};
  // A null base stands for the default credentials, as the access key of the first AssumeRole
  // shows below.
  auto credentials = configurer.AWSCredentials(nullptr, {"", a, b});
  EXPECT_TRUE(TheLocalStack()->AssumedRoles().empty());  // nothing until first use

  // This one call walks the whole chain: the default credentials assume chain-a, and the keys
  // issued for that assume chain-b.
  auto retrieved = credentials->Retrieve(closer::Background());
  ASSERT_OK(retrieved);
  auto roles = TheLocalStack()->AssumedRoles();
  ASSERT_EQ(roles.size(), 2u);
  EXPECT_EQ(roles[0]["roleArn"], a);
  EXPECT_EQ(roles[0]["accessKeyId"], TheLocalStack()->access_key_id());
  EXPECT_EQ(roles[1]["roleArn"], b);
  EXPECT_EQ(roles[1]["accessKeyId"], roles[0]["issuedAccessKeyId"]);
  // The caller gets the last role's keys; those of chain-a serve only to reach it.
  EXPECT_EQ(retrieved->access_key_id, roles[1]["issuedAccessKeyId"]);

  std::string arn = configurer.GetAWSIdentity(credentials, {});
  // An assumed-role ARN leaves out the role's path, so role/team/chain-b appears as
  // assumed-role/chain-b. The session name after the last slash is not fixed, hence the prefix
  // test.
  EXPECT_EQ(arn.rfind("arn:aws:sts::000000000000:assumed-role/chain-b/", 0), 0u) << arn;
}

TEST_F(ResourceIntegrationTest, IdentityOfTheCaller) {
  EXPECT_EQ(GetAWSIdentity(nullptr, {}), "arn:aws:iam::000000000000:user/local-user");

  testing::TempDir dir;
  auto file = dir.WriteFile("credentials",
                            "[other]\naws_access_key_id = AKIDLOCALOTHER\n"
                            "aws_secret_access_key = local-other-secret\n");
  // Has to be set before BaseAWSCredentials looks up the profile, and stays set until the test
  // ends.
  testing::ScopedEnv credentials_file("AWS_SHARED_CREDENTIALS_FILE", file.string());
  auto profile = DefaultConfigurer().BaseAWSCredentials("other");
  EXPECT_EQ(GetAWSIdentity(profile, {}), "arn:aws:iam::000000000000:user/other-user");
  // The profile's credentials are the base of the chain here, so its key, not the default one,
  // must appear on the AssumeRole.
  auto chained = GetAWSIdentity(profile, {"arn:aws:iam::000000000000:role/id-role"});
  EXPECT_EQ(chained.rfind("arn:aws:sts::000000000000:assumed-role/id-role/", 0), 0u) << chained;
  auto roles = TheLocalStack()->AssumedRoles();
  // Only the chained call assumed a role; the two plain identity calls left no entry.
  ASSERT_EQ(roles.size(), 1u);
  EXPECT_EQ(roles[0]["accessKeyId"], "AKIDLOCALOTHER");
}

// GetAWSIdentity returns a plain string and has no way to pass on an error. Each kind of failure
// gives the same fixed text, so a caller has to compare with it to notice one.
TEST_F(ResourceIntegrationTest, IdentityFailuresGiveUnknownUserArn) {
  // Credentials STS does not know.
  aws::auth::Credentials unknown;
  unknown.access_key_id = "AKIDNOBODY";
  unknown.secret_access_key = "nope";
  EXPECT_EQ(GetAWSIdentity(std::make_shared<aws::auth::StaticProvider>(unknown), {}),
            "unknown-user-arn");
  // A role that cannot be assumed.
  EXPECT_EQ(GetAWSIdentity(nullptr, {"not-an-arn"}), "unknown-user-arn");
  // No STS to be reached.
  testing::ScopedEnv sts("AWS_ENDPOINT_URL_STS", "http://127.0.0.1:1");
  testing::ScopedEnv attempts("AWS_MAX_ATTEMPTS", "1");
  EXPECT_EQ(GetAWSIdentity(nullptr, {}), "unknown-user-arn");
}

}  // namespace
}  // namespace brimhaven::resource
