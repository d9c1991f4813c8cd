/*
 * Checks how ProfileProvider turns a named profile into credentials: static keys, a credential
 * process, or a role assumed through STS. The tests write config and credentials files, point the
 * provider at them through environment variables or a given Env, and read back which key won.
 * FakeSts takes the place of STS and records its calls in order, so a test can see which
 * credentials and settings were used for each role. Its access keys are named after the role, as
 * in AKID-top for role/top, which lets one call's result be recognized as the next one's source.
 */
#include "aws/auth/profile_provider.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/aws/auth/auth_test_util.h"
#include "tests/support/fake_env.h"

namespace brimhaven::aws::auth {
namespace {

using brimhaven::testing::ScopedEnv;
using testing::CleanAwsEnvironment;
using testing::FakeSts;

// Builds a new provider for each call, so nothing is carried over between profiles. An empty
// profile name leaves the choice to AWS_PROFILE, or to the default profile if that is unset.
Result<Credentials> RetrieveProfile(FakeSts& sts, const std::string& profile = "") {
  ProfileProviderOptions options;
  options.profile = profile;
  options.role_assumer_factory = sts.Factory();
  return ProfileProvider(options).Retrieve(closer::Background());
}

TEST(ProfileProviderTest, StaticKeysAndTheirPrecedence) {
  CleanAwsEnvironment env;
  // Keys are named after the place they come from, so the access key in a result tells which
  // source won.
  env.WriteCredentials(R"([default]
aws_access_key_id = CRED_DEFAULT
aws_secret_access_key = s1
[both]
aws_access_key_id = CRED_BOTH
aws_secret_access_key = s2
aws_session_token = tok
[half]
aws_access_key_id = ONLY_KEY
)");
  env.WriteConfig(
      R"([profile both]
aws_access_key_id = CONFIG_BOTH
aws_secret_access_key = s3
credential_process = )" +
      std::string(
          "printf '{\"Version\":1,\"AccessKeyId\":\"PROCESS\",\"SecretAccessKey\":\"x\"}'") +
      R"(
[profile proc]
aws_access_key_id = CONFIG_PROC
aws_secret_access_key = s4
credential_process = printf '{"Version":1,"AccessKeyId":"PROCESS","SecretAccessKey":"x"}'
[profile cfg]
aws_access_key_id = CONFIG_ONLY
aws_secret_access_key = s5
)");
  FakeSts sts;
  static const struct {
    const char* profile;
    const char* access_key;  // empty: an error containing `error`
    const char* error;
  } cases[] = {
      {"", "CRED_DEFAULT", ""},
      {"both", "CRED_BOTH", ""},  // the credentials file before credential_process
      {"proc", "PROCESS", ""},    // credential_process before the config file's keys
      {"cfg", "CONFIG_ONLY", ""},
      {"half", "", "profile \"half\" has aws_access_key_id but no aws_secret_access_key"},
      {"missing", "", "profile \"missing\" not found in "},
  };
  for (const auto& c : cases) {
    auto credentials = RetrieveProfile(sts, c.profile);
    // Tests the first character: an empty access_key marks a case that must fail.
    if (*c.access_key) {
      ASSERT_OK(credentials) << c.profile;
      EXPECT_EQ(credentials->access_key_id, c.access_key) << c.profile;
    } else {
      ASSERT_FALSE(credentials.ok()) << c.profile;
      // A substring match, since the text may go on with details that vary, such as the file paths
      // after "not found in".
      EXPECT_NE(credentials.error().message().find(c.error), std::string::npos)
          << credentials.error().message();
    }
  }
  EXPECT_EQ(RetrieveProfile(sts, "both")->session_token, "tok");
  // Set after the loop on purpose. Earlier it would have turned the empty-name case from
  // CRED_DEFAULT into CONFIG_ONLY.
  ScopedEnv profile("AWS_PROFILE", "cfg");
  EXPECT_EQ(RetrieveProfile(sts)->access_key_id, "CONFIG_ONLY");
  // Neither static keys nor a credential process need STS, even with a role assumer factory
  // configured.
  EXPECT_EQ(sts.count(), 0);
}

TEST(ProfileProviderTest, FilesAreReadOnFirstUse) {
  CleanAwsEnvironment env;
  // Constructed before the credentials file is written, so a constructor that read the files would
  // miss the LATE key.
  ProfileProvider provider;  // nothing exists yet
  env.WriteCredentials("[default]\naws_access_key_id = LATE\naws_secret_access_key = s\n");
  auto credentials = provider.Retrieve(closer::Background());
  ASSERT_OK(credentials);
  EXPECT_EQ(credentials->access_key_id, "LATE");
}

TEST(ProfileProviderTest, RoleChainsAssumeEachRoleWithThePreviousCredentials) {
  CleanAwsEnvironment env;
  env.WriteCredentials("[base]\naws_access_key_id = BASE\naws_secret_access_key = s\n");
  // The chain is top, then middle, then base. Just top sets the optional fields, so middle shows
  // the defaults.
  env.WriteConfig(R"([profile top]
role_arn = arn:aws:iam::111111111111:role/top
source_profile = middle
role_session_name = my-session
external_id = ext-1
duration_seconds = 900
region = eu-central-1
[profile middle]
role_arn = arn:aws:iam::111111111111:role/middle
source_profile = base
)");
  FakeSts sts;
  auto credentials = RetrieveProfile(sts, "top");
  ASSERT_OK(credentials);
  EXPECT_EQ(credentials->access_key_id, "AKID-top");
  EXPECT_EQ(credentials->provider_name, "AssumeRoleProvider");
  auto calls = sts.calls();
  // Roles are assumed from the far end of the chain: middle with the static BASE keys, then top
  // with the keys middle returned.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].assume.role_arn, "arn:aws:iam::111111111111:role/middle");
  EXPECT_EQ(calls[0].source_key, "BASE");
  // The middle profile has no region of its own, and the eu-central-1 of top is not passed down to
  // it.
  EXPECT_EQ(calls[0].region, "us-east-1");
  // With no role_session_name in the profile a name is generated, so just its prefix can be
  // checked.
  EXPECT_TRUE(calls[0].assume.role_session_name.starts_with("brimhaven-"));
  EXPECT_EQ(calls[1].assume.role_arn, "arn:aws:iam::111111111111:role/top");
  EXPECT_EQ(calls[1].source_key, "AKID-middle");
  EXPECT_EQ(calls[1].region, "eu-central-1");
  EXPECT_EQ(calls[1].assume.role_session_name, "my-session");
  EXPECT_EQ(calls[1].assume.external_id, "ext-1");
  EXPECT_EQ(calls[1].assume.duration, std::chrono::seconds(900));
}

TEST(ProfileProviderTest, RoleProfileErrors) {
  CleanAwsEnvironment env;
  // Profiles a and b name each other as source. The profile called both also points at a, yet must
  // report its two conflicting settings and not the cycle behind them.
  env.WriteConfig(R"([profile a]
role_arn = arn:aws:iam::1:role/a
source_profile = b
[profile b]
role_arn = arn:aws:iam::1:role/b
source_profile = a
[profile both]
role_arn = arn:aws:iam::1:role/x
source_profile = a
credential_source = Environment
[profile neither]
role_arn = arn:aws:iam::1:role/x
[profile odd-source]
role_arn = arn:aws:iam::1:role/x
credential_source = Somewhere
[profile bad-duration]
role_arn = arn:aws:iam::1:role/x
credential_source = Environment
duration_seconds = 15m
[profile empty-source]
role_arn = arn:aws:iam::1:role/x
source_profile = empty
[profile empty]
region = us-west-2
)");
  FakeSts sts;
  static const struct {
    const char* profile;
    const char* error;
  } cases[] = {
      {"a", "source_profile cycle: a -> b -> a"},
      {"both", "profile \"both\" sets both source_profile and credential_source"},
      {"neither", "profile \"neither\" has role_arn but neither source_profile nor"},
      {"odd-source", "unsupported credential_source \"Somewhere\""},
      {"bad-duration", "duration_seconds \"15m\" is not a positive whole number"},
      {"empty-source", "profile \"empty\" has no credentials"},
  };
  for (const auto& c : cases) {
    auto credentials = RetrieveProfile(sts, c.profile);
    ASSERT_FALSE(credentials.ok()) << c.profile;
    EXPECT_NE(credentials.error().message().find(c.error), std::string::npos)
        << credentials.error().message();
  }
  // These errors are found while the profile is being resolved, before a request goes out.
  EXPECT_EQ(sts.count(), 0);

  // Without an STS client a role profile explains itself.
  ProfileProviderOptions options;
  // The role_assumer_factory is left unset here. Profile a is still part of the cycle, but the
  // missing STS client is what gets reported.
  options.profile = "a";
  auto credentials = ProfileProvider(options).Retrieve(closer::Background());
  ASSERT_FALSE(credentials.ok());
  EXPECT_NE(credentials.error().message().find("no STS client"), std::string::npos);
}

TEST(ProfileProviderTest, SelfReferenceCredentialSourceAndWebIdentity) {
  CleanAwsEnvironment env;
  auto token_file = env.dir() / "token";
  env.WriteCredentials("[self]\naws_access_key_id = SELF\naws_secret_access_key = s\n");
  // The self profile has its role here and its keys in the credentials file. A profile naming
  // itself as source means its own static keys, so it must not be taken for a cycle of length one.
  env.WriteConfig(R"([profile self]
role_arn = arn:aws:iam::1:role/self-role
source_profile = self
[profile from-env]
role_arn = arn:aws:iam::1:role/env-role
credential_source = Environment
[profile web]
role_arn = arn:aws:iam::1:role/web-role
web_identity_token_file = )" +
                  token_file.string() + R"(
role_session_name = web-session
)");
  // The stream is a temporary and closes at once, so the token is on disk before the web profile
  // is read.
  std::ofstream(token_file) << "jwt-token";
  // These stay set for the whole test, so the self profile also shows that its static keys are
  // used in spite of keys in the environment.
  ScopedEnv key("AWS_ACCESS_KEY_ID", "ENVKEY");
  ScopedEnv secret("AWS_SECRET_ACCESS_KEY", "envsecret");
  FakeSts sts;

  auto self = RetrieveProfile(sts, "self");
  ASSERT_OK(self);
  EXPECT_EQ(self->access_key_id, "AKID-self-role");
  auto from_env = RetrieveProfile(sts, "from-env");
  ASSERT_OK(from_env);
  EXPECT_EQ(from_env->access_key_id, "AKID-env-role");
  auto web = RetrieveProfile(sts, "web");
  ASSERT_OK(web);
  EXPECT_EQ(web->access_key_id, "AKID-web-role");

  auto calls = sts.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].source_key, "SELF");
  EXPECT_EQ(calls[1].source_key, "ENVKEY");
  // Web identity goes through a different STS operation, which sends the content of the token file
  // in place of source credentials.
  EXPECT_EQ(calls[2].kind, "AssumeRoleWithWebIdentity");
  EXPECT_EQ(calls[2].web.web_identity_token, "jwt-token");
  EXPECT_EQ(calls[2].web.role_session_name, "web-session");
}

// With an Env given, the profile's name, both files and the credential_source = Environment keys
// come from it; the process's own (the default profile, other files) are not looked at.
TEST(ProfileProviderTest, TheGivenEnvSuppliesTheProfileTheFilesAndTheSourceKeys) {
  // Sets up the process environment with a working default profile. If the provider fell back to
  // it, REAL would turn up in a result.
  CleanAwsEnvironment real;
  real.WriteCredentials("[default]\naws_access_key_id = REAL\naws_secret_access_key = s\n");
  brimhaven::testing::TempDir dir;
  auto config = dir.WriteFile("config",
                              "[profile from-env]\nrole_arn = arn:aws:iam::1:role/env-role\n"
                              "credential_source = Environment\n");
  auto credentials =
      dir.WriteFile("credentials", "[team]\naws_access_key_id = TEAM\naws_secret_access_key = t\n");
  auto fake = std::make_shared<brimhaven::testing::FakeEnv>();
  fake->Set("AWS_CONFIG_FILE", config.string());
  fake->Set("AWS_SHARED_CREDENTIALS_FILE", credentials.string());
  fake->Set("AWS_PROFILE", "team");
  fake->Set("AWS_ACCESS_KEY_ID", "FAKEKEY");
  fake->Set("AWS_SECRET_ACCESS_KEY", "fakesecret");
  FakeSts sts;
  // Like RetrieveProfile, but with options.env set, so that lookups go to the fake variables.
  auto retrieve = [&](const std::string& profile) {
    ProfileProviderOptions options;
    options.profile = profile;
    options.role_assumer_factory = sts.Factory();
    options.env = fake;
    return ProfileProvider(options).Retrieve(closer::Background());
  };

  // The empty name is resolved through AWS_PROFILE of the fake Env, giving team instead of the
  // process's default profile.
  auto team = retrieve("");
  ASSERT_OK(team);
  EXPECT_EQ(team->access_key_id, "TEAM");
  auto from_env = retrieve("from-env");
  ASSERT_OK(from_env);
  // The team profile has static keys and made no call, so the first recorded call belongs to
  // from-env.
  ASSERT_EQ(sts.calls().size(), 1u);
  EXPECT_EQ(sts.calls()[0].source_key, "FAKEKEY");
}

TEST(ProfileProviderTest, AssumedRoleIsCachedAcrossCalls) {
  CleanAwsEnvironment env;
  env.WriteConfig(
      "[profile r]\nrole_arn = arn:aws:iam::1:role/r\ncredential_source = Environment\n");
  ScopedEnv key("AWS_ACCESS_KEY_ID", "K");
  ScopedEnv secret("AWS_SECRET_ACCESS_KEY", "S");
  FakeSts sts;
  ProfileProviderOptions options;
  options.profile = "r";
  options.role_assumer_factory = sts.Factory();
  ProfileProvider provider(options);
  // The same provider object serves all three calls. The first assumes the role and the other two
  // get the credentials it kept, hence one STS call.
  for (int i = 0; i < 3; ++i) ASSERT_OK(provider.Retrieve(closer::Background()));
  EXPECT_EQ(sts.count(), 1);
}

}  // namespace
}  // namespace brimhaven::aws::auth
