/*
 * Checks how credentials are found: the environment and web identity providers alone, a chain over
 * hand-made providers, and then the default chain with its real order of sources. The default
 * chain tests use local fakes for the HTTP endpoints and for STS, and configure sources through
 * process variables, a credentials file or an Env object. Most expectations identify the winning
 * source by its access key id, since each source is given a different one. Variables set through
 * ScopedEnv last until the end of their block, so the order and nesting of these declarations
 * decide what a later Retrieve sees.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "aws/auth/chain_provider.h"
#include "aws/auth/default_chain.h"
#include "aws/auth/environment_provider.h"
#include "aws/auth/static_provider.h"
#include "aws/auth/web_identity_provider.h"
#include "aws/http/http_transport.h"
#include "aws/retry/retry.h"
#include "closer/closer.h"
#include "tests/aws/auth/auth_test_util.h"
#include "tests/support/fake_env.h"
#include "tests/support/fake_http_server.h"

namespace brimhaven::aws::auth {
namespace {

using brimhaven::testing::FakeHttpServer;
using brimhaven::testing::FakeRequest;
using brimhaven::testing::FakeResponse;
using brimhaven::testing::ScopedEnv;
using testing::CleanAwsEnvironment;
using testing::FakeSts;

// One provider instance is used throughout while the variables change around it, so this also pins
// that they are read on each Retrieve and not in the constructor.
TEST(EnvironmentProviderTest, ReadsTheVariables) {
  CleanAwsEnvironment env;
  EnvironmentProvider provider;
  EXPECT_EQ(provider.Retrieve(nullptr).error().message(),
            "AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY are not set");
  {
    // With only half of the pair present the provider must name the missing half, which is a
    // different message from the one for no variables at all.
    ScopedEnv key("AWS_ACCESS_KEY_ID", "AKID");
    EXPECT_EQ(provider.Retrieve(nullptr).error().message(),
              "AWS_ACCESS_KEY_ID is set but AWS_SECRET_ACCESS_KEY is not");
    ScopedEnv secret("AWS_SECRET_ACCESS_KEY", "SECRETVALUE");
    ScopedEnv token("AWS_SESSION_TOKEN", "TOKEN");
    auto credentials = provider.Retrieve(nullptr);
    ASSERT_OK(credentials);
    EXPECT_EQ(credentials->access_key_id, "AKID");
    EXPECT_EQ(credentials->session_token, "TOKEN");
    EXPECT_EQ(credentials->provider_name, "EnvironmentProvider");
  }
  // The older variable names are only a fallback. The block above has ended, so the AKID pair no
  // longer applies, and these two names alone must be enough.
  ScopedEnv old_key("AWS_ACCESS_KEY", "OLD");
  ScopedEnv old_secret("AWS_SECRET_KEY", "old");
  EXPECT_EQ(provider.Retrieve(nullptr)->access_key_id, "OLD");
}

TEST(WebIdentityProviderTest, ReadsTheTokenOnEveryCall) {
  CleanAwsEnvironment env;
  auto token_file = env.dir() / "token";
  ScopedEnv file("AWS_WEB_IDENTITY_TOKEN_FILE", token_file.string());
  // The token file alone is not a web identity setup. Options appear only once the role ARN is set
  // as well, as the second call below shows.
  EXPECT_FALSE(WebIdentityOptionsFromEnvironment().has_value());
  ScopedEnv role("AWS_ROLE_ARN", "arn:aws:iam::1:role/web");
  ScopedEnv session("AWS_ROLE_SESSION_NAME", "pod-1");
  auto options = WebIdentityOptionsFromEnvironment();
  ASSERT_TRUE(options.has_value());
  FakeSts sts;
  WebIdentityProvider provider(*options, sts.Factory()(nullptr, "us-west-2"));
  // The token file has not been written yet. Constructing the provider with a missing file is
  // fine, and the failure is reported by Retrieve.
  auto missing = provider.Retrieve(nullptr);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message().find("cannot read"), std::string::npos);

  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before Retrieve reads it.
  std::ofstream(token_file) << "jwt-1";
  ASSERT_OK(provider.Retrieve(nullptr));
  // Opening the file again truncates it, so it now holds just jwt-2. A provider that kept the
  // first token would send jwt-1 twice.
  std::ofstream(token_file) << "jwt-2";
  ASSERT_OK(provider.Retrieve(nullptr));
  auto calls = sts.calls();
  // The failed first Retrieve left no call behind: an unreadable token stops the provider before
  // it reaches STS, so two calls are recorded for three Retrieves.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].web.web_identity_token, "jwt-1");
  EXPECT_EQ(calls[1].web.web_identity_token, "jwt-2");
  EXPECT_EQ(calls[1].web.role_session_name, "pod-1");
  EXPECT_EQ(calls[1].web.role_arn, "arn:aws:iam::1:role/web");
}

// A provider that always fails with the given reason and counts how often it was asked. The count
// shows which links a chain visited, and the reason shows up in the chain's combined error.
class FailingProvider : public CredentialsProvider {
 public:
  explicit FailingProvider(std::string why) : why_(std::move(why)) {}
  Result<Credentials> Retrieve(const closer::ContextPtr&) override {
    ++calls;
    return Error::New(why_);
  }
  int calls = 0;

 private:
  std::string why_;
};

TEST(ChainProviderTest, FirstAnswerWinsAndIsTriedFirstNextTime) {
  auto first = std::make_shared<FailingProvider>("nothing here");
  Credentials keys;
  keys.access_key_id = "AKID";
  keys.secret_access_key = "SECRETVALUE";
  auto second = std::make_shared<StaticProvider>(keys);
  auto third = std::make_shared<FailingProvider>("never asked");
  ChainProvider chain({{"First", first}, {"Second", second}, {"Third", third}});
  // The first call asks First, which fails, then Second, which answers. The second call starts at
  // Second, so First stays at one call and Third at none.
  ASSERT_OK(chain.Retrieve(closer::Background()));
  ASSERT_OK(chain.Retrieve(closer::Background()));
  EXPECT_EQ(first->calls, 1);
  EXPECT_EQ(third->calls, 0);

  // The variable can share its name with the namespace because lookup of a name before :: ignores
  // variables.
  auto closer = std::make_shared<closer::Closer>();
  (void)closer->Close();
  // Second holds fixed keys and could still answer, yet a closed context must win over a provider
  // that is ready.
  EXPECT_TRUE(chain.Retrieve(closer).error().IsCanceled());
}

TEST(ChainProviderTest, ErrorNamesEveryProviderTried) {
  ChainProvider chain({{"A", std::make_shared<FailingProvider>("reason a")},
                       {"B", std::make_shared<FailingProvider>("reason b")}});
  // Each failure is added as name and reason in chain order, joined by semicolons, so the message
  // tells the user what was tried and why it failed.
  auto credentials = chain.Retrieve(closer::Background());
  ASSERT_FALSE(credentials.ok());
  EXPECT_EQ(credentials.error().message(), "no AWS credentials found (A: reason a; B: reason b)");
  // Its own kind and code, which a wrap keeps: an embedder tells a setup to fix from a network
  // failure to retry.
  Error wrapped = Error::Wrap(credentials.error(), "reading: " + credentials.error().message());
  EXPECT_TRUE(wrapped.IsNoCredentials());
  EXPECT_FALSE(wrapped.IsNetwork());
  EXPECT_EQ(wrapped.code(), "NoCredentialProviders");
  EXPECT_FALSE(retry::IsRetryable(wrapped));
}

// Sources are added from the lowest priority to the highest, and earlier ones stay configured.
// Each step therefore proves that the new source beats all those below it. Every step builds a new
// chain, because a chain goes back to the provider that answered last and would hide the change.
TEST(DefaultChainTest, SdkOrder) {
  CleanAwsEnvironment env;
  FakeSts sts;
  DefaultChainOptions options;
  options.role_assumer_factory = sts.Factory();

  // Nothing configured: every provider is named, no secret is shown.
  env.WriteCredentials("[other]\naws_access_key_id = K\naws_secret_access_key = SECRETVALUE\n");
  // The file has keys only under [other] and no profile is selected yet, so the profile provider
  // fails although a secret lies in the file it reads. That secret must not reach the message.
  auto none = DefaultChain(options)->Retrieve(closer::Background());
  ASSERT_FALSE(none.ok());
  for (const char* name : {"EnvironmentProvider: ", "ProfileProvider: ", "WebIdentityProvider: ",
                           "ContainerProvider: ", "InstanceMetadataProvider: "}) {
    EXPECT_NE(none.error().message().find(name), std::string::npos) << none.error().message();
  }
  EXPECT_EQ(none.error().message().find("SECRETVALUE"), std::string::npos);

  // Instance metadata (last).
  FakeHttpServer imds([](const FakeRequest& request) {
    if (request.method == "PUT") return FakeResponse::Text("tok");
    if (request.Path() == "/latest/meta-data/iam/security-credentials/") {
      return FakeResponse::Text("role");
    }
    return FakeResponse::Json(
        R"({"Code":"Success","AccessKeyId":"IMDS","SecretAccessKey":"s","Token":"t",)"
        R"("Expiration":"2030-01-01T00:00:00Z"})");
  });
  // The value false must leave the provider on: the variable being present is not enough to
  // disable it.
  ScopedEnv enabled("AWS_EC2_METADATA_DISABLED", "false");
  ScopedEnv endpoint("AWS_EC2_METADATA_SERVICE_ENDPOINT", imds.url());
  EXPECT_EQ(DefaultChain(options)->Retrieve(nullptr)->access_key_id, "IMDS");

  // Container before instance metadata.
  FakeHttpServer container([](const FakeRequest&) {
    return FakeResponse::Json(R"({"AccessKeyId":"CONTAINER","SecretAccessKey":"s",)"
                              R"("Token":"t","Expiration":"2030-01-01T00:00:00Z"})");
  });
  ScopedEnv full("AWS_CONTAINER_CREDENTIALS_FULL_URI", container.url() + "/creds");
  EXPECT_EQ(DefaultChain(options)->Retrieve(nullptr)->access_key_id, "CONTAINER");

  // Web identity before the container.
  auto token_file = env.dir() / "jwt";
  std::ofstream(token_file) << "jwt";
  ScopedEnv web_file("AWS_WEB_IDENTITY_TOKEN_FILE", token_file.string());
  ScopedEnv web_role("AWS_ROLE_ARN", "arn:aws:iam::1:role/web");
  ScopedEnv region("AWS_REGION", "ap-south-1");
  // The fake STS names its keys after the role, so role/web gives AKID-web.
  EXPECT_EQ(DefaultChain(options)->Retrieve(nullptr)->access_key_id, "AKID-web");
  EXPECT_EQ(sts.calls().back().region, "ap-south-1");

  // The profile before web identity.
  ScopedEnv profile("AWS_PROFILE", "other");
  // Selecting the profile makes the keys written at the start of the test usable, and K now wins
  // while the web identity variables are still set.
  EXPECT_EQ(DefaultChain(options)->Retrieve(nullptr)->access_key_id, "K");

  // The environment first.
  ScopedEnv key("AWS_ACCESS_KEY_ID", "ENV");
  ScopedEnv secret("AWS_SECRET_ACCESS_KEY", "s");
  EXPECT_EQ(DefaultChain(options)->Retrieve(nullptr)->access_key_id, "ENV");
}

TEST(DefaultChainTest, AGivenEnvSuppliesTheVariables) {
  CleanAwsEnvironment clean;  // the process's own variables are cleared
  FakeSts sts;
  auto env = std::make_shared<brimhaven::testing::FakeEnv>();
  DefaultChainOptions options;
  options.role_assumer_factory = sts.Factory();
  // From here the chain has to read its variables from this object. The process has none of them,
  // so a provider that still called getenv would find nothing.
  options.env = env;

  auto token_file = clean.dir() / "jwt";
  std::ofstream(token_file) << "jwt";
  env->Set("AWS_WEB_IDENTITY_TOKEN_FILE", token_file.string());
  env->Set("AWS_ROLE_ARN", "arn:aws:iam::1:role/web");
  env->Set("AWS_REGION", "ap-south-1");
  EXPECT_EQ(DefaultChain(options)->Retrieve(nullptr)->access_key_id, "AKID-web");
  EXPECT_EQ(sts.calls().back().region, "ap-south-1");

  // The web identity variables remain set in the same Env, so getting ENV shows that the priority
  // order holds for a supplied Env too.
  env->Set("AWS_ACCESS_KEY_ID", "ENV");
  env->Set("AWS_SECRET_ACCESS_KEY", "s");
  EXPECT_EQ(DefaultChain(options)->Retrieve(nullptr)->access_key_id, "ENV");
}

// Three Retrieves on one chain must cost one HTTP request. The chain object has to be kept for
// this, and the far expiration keeps the credentials from falling due for renewal during the test.
TEST(DefaultChainTest, TemporaryCredentialsAreCached) {
  CleanAwsEnvironment env;
  FakeHttpServer container([](const FakeRequest&) {
    return FakeResponse::Json(R"({"AccessKeyId":"CONTAINER","SecretAccessKey":"s",)"
                              R"("Token":"t","Expiration":"2099-01-01T00:00:00Z"})");
  });
  ScopedEnv full("AWS_CONTAINER_CREDENTIALS_FULL_URI", container.url() + "/creds");
  auto chain = DefaultChain({});
  for (int i = 0; i < 3; ++i) ASSERT_OK(chain->Retrieve(nullptr));
  EXPECT_EQ(container.requests().size(), 1u);
}

}  // namespace
}  // namespace brimhaven::aws::auth
