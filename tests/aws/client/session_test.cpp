/*
 * Checks how a session settles its region, retry settings, endpoints and credentials from code,
 * environment variables and the shared config file. The fixture first isolates those inputs; a
 * test then writes a config file or sets scoped variables and builds a new session to see their
 * effect. The last tests go further and retrieve credentials through the default chain, once with
 * a fake role assumer and once over a fake transport that answers AssumeRole. Failures are
 * expected at three different points: building the session, asking it for an endpoint, and
 * retrieving credentials.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "aws/client/session.h"
#include "aws/defaults/session.h"
#include "aws/endpoints/endpoint.h"
#include "tests/aws/client/fake_transport.h"
#include "tests/support/fake_env.h"
#include "tests/support/test_util.h"

namespace brimhaven::aws::client {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// An empty region, nullopt or a null resolver leaves that setting to the session's other sources,
// so ConfigWith("", 4) fixes the attempts alone.
aws::Config ConfigWith(std::string region, std::optional<int> max_attempts = std::nullopt,
                       endpoints::ResolverPtr resolver = nullptr) {
  aws::Config config;
  config.region = std::move(region);
  config.max_attempts = max_attempts;
  config.endpoint_resolver = std::move(resolver);
  return config;
}

// Clears every variable a session reads and points the config files into a temporary folder.
class SessionTest : public ::testing::Test {
 protected:
  // Writes to the path AWS_CONFIG_FILE already names, so a test can call this after setup and
  // sessions built from then on read the text.
  void WriteConfig(const std::string& text) { config_path_ = dir_.WriteFile("config", text); }

  // Must stay the first member: the path and the two file variables below are initialised from it,
  // and reverse destruction keeps the folder until they are gone.
  TempDir dir_;
  std::filesystem::path config_path_ = dir_.path() / "config";
  // The variable is set before the file exists. A test that writes no config still gets a session,
  // so an absent file is not an error.
  ScopedEnv config_{"AWS_CONFIG_FILE", (dir_.path() / "config").string()};
  ScopedEnv credentials_{"AWS_SHARED_CREDENTIALS_FILE", (dir_.path() / "credentials").string()};
  ScopedEnv profile_{"AWS_PROFILE", std::nullopt};
  ScopedEnv region_{"AWS_REGION", std::nullopt};
  ScopedEnv default_region_{"AWS_DEFAULT_REGION", std::nullopt};
  ScopedEnv attempts_{"AWS_MAX_ATTEMPTS", std::nullopt};
  ScopedEnv mode_{"AWS_RETRY_MODE", std::nullopt};
  ScopedEnv endpoint_{"AWS_ENDPOINT_URL", std::nullopt};
  ScopedEnv dynamodb_endpoint_{"AWS_ENDPOINT_URL_DYNAMODB", std::nullopt};
  ScopedEnv ignore_{"AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", std::nullopt};
};

TEST_F(SessionTest, RegionFromCodeThenEnvironmentThenProfile) {
  // Profiles other than the default need the "profile " prefix in this file, while AWS_PROFILE
  // holds the bare name.
  WriteConfig("[default]\nregion = eu-west-1\n[profile other]\nregion = ap-south-1\n");
  EXPECT_EQ((*Session::New({}))->region(), "eu-west-1");
  {
    ScopedEnv p("AWS_PROFILE", "other");
    EXPECT_EQ((*Session::New({}))->region(), "ap-south-1");
  }
  {
    // The file's default region is still in place here, so us-east-2 shows that the variable
    // outranks the profile.
    ScopedEnv d("AWS_DEFAULT_REGION", "us-east-2");
    EXPECT_EQ((*Session::New({}))->region(), "us-east-2");
    // Both region variables are now set and AWS_REGION wins. The next check adds a region in code,
    // which beats the two of them.
    ScopedEnv r("AWS_REGION", "ca-central-1");
    EXPECT_EQ((*Session::New({}))->region(), "ca-central-1");
    EXPECT_EQ((*Session::New(ConfigWith("us-west-2")))->region(), "us-west-2");
  }
}

TEST_F(SessionTest, AGivenEnvSuppliesEveryVariable) {
  // The process's variables are cleared above; these exist only in the session's Env.
  auto env = std::make_shared<testing::FakeEnv>();
  // This is a different file from the fixture's "config", which the test never writes. Getting
  // ap-south-1 therefore takes both AWS_CONFIG_FILE and AWS_PROFILE from the given Env; reading
  // either from the process would find no such region.
  env->Set("AWS_CONFIG_FILE",
           dir_.WriteFile("other-config", "[profile other]\nregion = ap-south-1\n").string());
  env->Set("AWS_PROFILE", "other");
  env->Set("AWS_MAX_ATTEMPTS", "4");
  env->Set("AWS_ENDPOINT_URL", "http://env:4");
  auto s = Session::New({}, {.env = env});
  ASSERT_OK(s);
  EXPECT_EQ((*s)->region(), "ap-south-1");
  EXPECT_EQ((*s)->retry_settings().max_attempts, 4);
  EXPECT_EQ((*s)->EndpointFor("kms")->url, "http://env:4");
}

TEST_F(SessionTest, RetrySettingsFromEnvironmentAndProfile) {
  WriteConfig("[default]\nmax_attempts = 7\nretry_mode = adaptive\n");
  auto s = Session::New({});
  ASSERT_OK(s);
  EXPECT_EQ((*s)->retry_settings().max_attempts, 7);
  EXPECT_EQ((*s)->retry_settings().mode, retry::Mode::kAdaptive);
  // The session's config holds the resolved value: no attempts were passed in, yet it reports the
  // profile's 7.
  EXPECT_EQ((*s)->config().max_attempts, 7);

  // The file still says 7 and adaptive, so seeing 2 and standard proves that the environment comes
  // first. A session has to be built anew to pick this up.
  ScopedEnv attempts("AWS_MAX_ATTEMPTS", "2");
  ScopedEnv mode("AWS_RETRY_MODE", "standard");
  s = Session::New({});
  ASSERT_OK(s);
  EXPECT_EQ((*s)->retry_settings().max_attempts, 2);
  EXPECT_EQ((*s)->retry_settings().mode, retry::Mode::kStandard);
  // AWS_MAX_ATTEMPTS is still 2, so 4 shows that a value given in code outranks the variable.
  EXPECT_EQ((*Session::New(ConfigWith("", 4)))->retry_settings().max_attempts, 4);
}

TEST_F(SessionTest, InvalidRetrySettingsAreErrors) {
  {
    ScopedEnv attempts("AWS_MAX_ATTEMPTS", "zero");
    // The message names the variable and quotes its text, so a bad setting can be traced to its
    // source.
    EXPECT_EQ(Session::New({}).error().message(),
              "invalid AWS_MAX_ATTEMPTS \"zero\": expected a whole number of attempts of at "
              "least 1");
  }
  {
    ScopedEnv mode("AWS_RETRY_MODE", "eager");
    EXPECT_FALSE(Session::New({}).ok());
  }
  // Both scoped variables are gone by now, leaving the file's 0, which is below the minimum of 1,
  // to fail the session.
  WriteConfig("[default]\nmax_attempts = 0\n");
  EXPECT_FALSE(Session::New({}).ok());
  EXPECT_FALSE(Session::New(ConfigWith("", 0)).ok());
}

TEST_F(SessionTest, DefaultsWithoutConfiguration) {
  auto s = Session::New(ConfigWith("us-west-2"));
  ASSERT_OK(s);
  EXPECT_EQ((*s)->retry_settings().max_attempts, 3);
  EXPECT_EQ((*s)->retry_settings().mode, retry::Mode::kStandard);
  // The session fills in these three when the config leaves them null, so callers can use them
  // straight away.
  EXPECT_NE((*s)->config().credentials, nullptr);
  EXPECT_NE((*s)->config().http_client, nullptr);
  EXPECT_NE((*s)->config().endpoint_resolver, nullptr);
  auto e = (*s)->EndpointFor("monitoring");
  ASSERT_OK(e);
  EXPECT_EQ(e->url, "https://monitoring.us-west-2.amazonaws.com");
  EXPECT_EQ(e->signing_name, "monitoring");
  // The flag tells a URL derived from service and region from one the user set. It is true for the
  // profile's endpoint_url in a later test.
  EXPECT_FALSE(e->configured);
}

TEST_F(SessionTest, MissingRegionFailsEachRequestNotTheSession) {
  // Building succeeds without a region. The lookup then fails with the same message ResolveDefault
  // gives for an empty region.
  auto s = Session::New({});
  ASSERT_OK(s);
  EXPECT_EQ((*s)->EndpointFor("sts").error().message(), "could not find region configuration");
}

TEST_F(SessionTest, ConfigFileEndpointsAndTheirPrecedence) {
  // The line "services = local" links the profile to the [services local] section. There the key
  // for the "monitoring" service is cloudwatch, and sts has no entry, so it falls back to the
  // profile's own endpoint_url.
  WriteConfig(
      "[default]\nregion = us-west-2\nendpoint_url = http://profile:1\nservices = local\n"
      "[services local]\ndynamodb =\n  endpoint_url = http://dynamo:2\n"
      "cloudwatch =\n  endpoint_url = http://cw:3\n");
  auto s = Session::New({});
  ASSERT_OK(s);
  EXPECT_EQ((*s)->EndpointFor("dynamodb")->url, "http://dynamo:2");
  EXPECT_EQ((*s)->EndpointFor("monitoring")->url, "http://cw:3");
  EXPECT_EQ((*s)->EndpointFor("sts")->url, "http://profile:1");
  EXPECT_TRUE((*s)->EndpointFor("sts")->configured);
  // The configured URL names no region, so signing uses the session's.
  EXPECT_EQ((*s)->EndpointFor("sts")->signing_region, "us-west-2");

  {
    ScopedEnv env("AWS_ENDPOINT_URL", "http://env:4");
    s = Session::New({});
    EXPECT_EQ((*s)->EndpointFor("dynamodb")->url, "http://env:4");
    ScopedEnv service("AWS_ENDPOINT_URL_DYNAMODB", "http://env-dynamo:5");
    s = Session::New({});
    EXPECT_EQ((*s)->EndpointFor("dynamodb")->url, "http://env-dynamo:5");
    EXPECT_EQ((*s)->EndpointFor("kms")->url, "http://env:4");
    // Both variables are still set, so this shows that the URL passed in the options beats them.
    s = Session::New({}, {.endpoint_url = "http://code:6"});
    EXPECT_EQ((*s)->EndpointFor("dynamodb")->url, "http://code:6");
  }
  // The endpoint variables have left scope, but the file's URLs remain. The switch sets those
  // aside and the lookup returns to the regional URL.
  ScopedEnv ignore("AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", "true");
  s = Session::New({});
  EXPECT_EQ((*s)->EndpointFor("dynamodb")->url, "https://dynamodb.us-west-2.amazonaws.com");
}

TEST_F(SessionTest, ConfiguredEndpointsWinOverAResolver) {
  auto resolver = std::make_shared<endpoints::FuncResolver>(
      [](std::string_view service, std::string_view region,
         const endpoints::ResolveOptions& options) -> Result<endpoints::Endpoint> {
        // Overrides sts alone and leaves signing_name empty; the session is expected to fill it in
        // as "sts". Its signing region differs from the session's eu-west-1, so the checks can
        // tell which of them was used.
        if (service == "sts") {
          return endpoints::Endpoint{.url = "https://sts.override.example",
                                     .signing_region = "us-west-2"};
        }
        return endpoints::ResolveDefault(service, region, options);
      });
  auto s = Session::New(ConfigWith("eu-west-1", std::nullopt, resolver));
  ASSERT_OK(s);
  EXPECT_EQ((*s)->EndpointFor("sts")->url, "https://sts.override.example");
  EXPECT_EQ((*s)->EndpointFor("sts")->signing_region, "us-west-2");
  EXPECT_EQ((*s)->EndpointFor("sts")->signing_name, "sts");
  EXPECT_EQ((*s)->EndpointFor("kms")->url, "https://kms.eu-west-1.amazonaws.com");

  // A configured URL replaces the resolver's whole answer, not just its URL: the signing region
  // goes back from us-west-2 to the session's eu-west-1.
  ScopedEnv env("AWS_ENDPOINT_URL", "http://127.0.0.1:4566");
  s = Session::New(ConfigWith("eu-west-1", std::nullopt, resolver));
  EXPECT_EQ((*s)->EndpointFor("sts")->url, "http://127.0.0.1:4566");
  EXPECT_EQ((*s)->EndpointFor("sts")->signing_region, "eu-west-1");
}

TEST_F(SessionTest, AMalformedConfigFileIsAnError) {
  // The section header lacks its closing bracket. Unlike a missing region, this stops the session
  // from being built.
  WriteConfig("[default\nregion = us-west-2\n");
  EXPECT_FALSE(Session::New({}).ok());
}

// Answers every AssumeRole with credentials that name the key that signed the call.
class EchoAssumer : public auth::RoleAssumer {
 public:
  explicit EchoAssumer(auth::CredentialsProviderPtr source) : source_(std::move(source)) {}
  // Fetches the source's keys on each call and passes their error on unchanged. The role ARN comes
  // back as the secret, so one result shows both who signed and which role was asked for: AKIDBASE
  // gives ASSUMED-BY-AKIDBASE.
  Result<auth::Credentials> AssumeRole(const auth::AssumeRoleParams& params,
                                       const closer::ContextPtr& context) override {
    auto signer = source_->Retrieve(context);
    if (!signer.ok()) return signer.error();
    auth::Credentials out;
    out.access_key_id = "ASSUMED-BY-" + signer->access_key_id;
    out.secret_access_key = params.role_arn;
    return out;
  }
  Result<auth::Credentials> AssumeRoleWithWebIdentity(const auth::WebIdentityParams&,
                                                      const closer::ContextPtr&) override {
    // Returning an error makes a chain that takes the web identity path fail visibly.
    return Error::New("not used");
  }

 private:
  auth::CredentialsProviderPtr source_;
};

// The only credentials the default chain can find: the default profile (written by the test)
// assumes a role with the keys of profile "base".
struct RoleProfileOnly {
  // Needs the fixture's own folder: AWS_SHARED_CREDENTIALS_FILE names "credentials" inside it.
  // Section names in that file take no "profile " prefix.
  explicit RoleProfileOnly(TempDir& dir) : home("HOME", dir.path().string()) {
    dir.WriteFile("credentials",
                  "[base]\naws_access_key_id = AKIDBASE\naws_secret_access_key = s\n");
  }
  ScopedEnv home;
  ScopedEnv key{"AWS_ACCESS_KEY_ID", std::nullopt};
  ScopedEnv secret{"AWS_SECRET_ACCESS_KEY", std::nullopt};
  // Set rather than cleared, because the instance metadata lookup is on by default and needs no
  // variable to start it.
  ScopedEnv metadata{"AWS_EC2_METADATA_DISABLED", "true"};
  ScopedEnv container{"AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", std::nullopt};
  ScopedEnv container_full{"AWS_CONTAINER_CREDENTIALS_FULL_URI", std::nullopt};
  ScopedEnv web_identity{"AWS_WEB_IDENTITY_TOKEN_FILE", std::nullopt};
};

// The client layer has no STS of its own: the default chain assumes roles through the services
// the session is given, built on the session's resolved settings.
TEST_F(SessionTest, DefaultChainReachesStsOnlyThroughTheGivenCredentialServices) {
  // Lives to the end of the test, so the variables hold both when sessions are built and when
  // credentials are retrieved.
  RoleProfileOnly only(dir_);
  WriteConfig(
      "[default]\nregion = eu-west-1\nrole_arn = arn:aws:iam::123456789012:role/r\n"
      "source_profile = base\n");

  // A role profile without credential services does not fail the build; the error waits until
  // Retrieve needs STS.
  auto without = Session::New({});
  ASSERT_OK(without);
  auto failed = (*without)->config().credentials->Retrieve(nullptr);
  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed.error().message(), ::testing::HasSubstr("no STS client is available"));

  std::optional<aws::Config> resolved;
  std::string assumer_region;
  SessionOptions options;
  // The callbacks capture locals by reference. Those are declared before the session that uses
  // them, so they outlive it.
  options.credential_services = [&](const aws::Config& config, const SessionOptions&) {
    resolved = config;
    CredentialServices services;
    services.role_assumer = [&](auth::CredentialsProviderPtr source, const std::string& region) {
      assumer_region = region;
      return std::make_shared<EchoAssumer>(std::move(source));
    };
    return services;
  };
  auto with = Session::New({}, options);
  ASSERT_OK(with);
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved->region, "eu-west-1");
  // Credentials are still null at this point because the services returned by the callback go into
  // building them. The client and resolver are already the very objects the finished session
  // holds.
  EXPECT_EQ(resolved->credentials, nullptr);
  EXPECT_EQ(resolved->http_client, (*with)->config().http_client);
  EXPECT_EQ(resolved->endpoint_resolver, (*with)->config().endpoint_resolver);
  // The default profile names a role and source_profile base, so base's key AKIDBASE reaches
  // EchoAssumer as the source and returns inside the assumed key.
  auto assumed = (*with)->config().credentials->Retrieve(nullptr);
  ASSERT_OK(assumed);
  EXPECT_EQ(assumed->access_key_id, "ASSUMED-BY-AKIDBASE");
  EXPECT_EQ(assumed->secret_access_key, "arn:aws:iam::123456789012:role/r");
  EXPECT_EQ(assumer_region, "eu-west-1");
}

// Records the waits instead of sleeping.
class RecordingSleeper : public retry::Sleeper {
 public:
  // Returns at once with an empty Error, which lets the retry go ahead.
  Error Sleep(std::chrono::nanoseconds duration, const closer::ContextPtr&) override {
    waits.push_back(duration);
    return Error();
  }
  std::vector<std::chrono::nanoseconds> waits;
};

// Sessions have one builder: the ones the default chain calls STS through come from it too,
// with the transport, endpoint override and retry options of the session they serve.
TEST_F(SessionTest, TheChainsStsCallsShareTheServedSessionsTransportEndpointAndRetries) {
  RoleProfileOnly only(dir_);
  WriteConfig(
      "[default]\nregion = eu-west-1\nrole_arn = arn:aws:iam::123456789012:role/r\n"
      "source_profile = base\n");
  // The transport passes the number of the call, starting at 1: the first gets a 500, later ones a
  // 200 with credentials.
  auto transport = std::make_shared<brimhaven::testing::FakeTransport>(
      [](const http::Request&, int n) -> Result<http::Response> {
        http::Response answer;
        answer.headers.Set("Content-Type", "text/xml");
        if (n == 1) {
          answer.status = 500;
          answer.body =
              "<ErrorResponse><Error><Code>InternalFailure</Code></Error></ErrorResponse>";
          return answer;
        }
        answer.status = 200;
        answer.body = R"(<AssumeRoleResponse><AssumeRoleResult><Credentials>
            <AccessKeyId>AKIDASSUMED</AccessKeyId><SecretAccessKey>SK</SecretAccessKey>
            <SessionToken>T</SessionToken><Expiration>2099-01-01T00:00:00Z</Expiration>
            </Credentials></AssumeRoleResult></AssumeRoleResponse>)";
        return answer;
      });
  aws::Config config;
  config.http_client = transport;
  SessionOptions options;
  options.endpoint_url = "http://127.0.0.1:1/override/";
  auto sleeper = std::make_shared<RecordingSleeper>();
  // The test keeps its own pointer so that it can read the recorded waits afterwards.
  options.sleeper = sleeper;

  // No credential_services are set in the options; this builder supplies the STS access that a
  // bare Session::New lacks.
  auto session = defaults::NewSession(config, options);
  ASSERT_OK(session);
  auto assumed = (*session)->config().credentials->Retrieve(nullptr);
  ASSERT_OK(assumed);
  EXPECT_EQ(assumed->access_key_id, "AKIDASSUMED");
  const auto requests = transport->requests();
  // One Retrieve makes two requests, the 500 and the 200, with a single wait between them.
  ASSERT_EQ(requests.size(), 2u) << "the 500 is retried";
  EXPECT_EQ(sleeper->waits.size(), 1u) << "by the served session's sleeper";
  // Both attempts must go to the override with its path intact, and be signed with the source
  // profile's key, not the assumed one.
  for (const auto& request : requests) {
    EXPECT_EQ(request.url.ToString(), "http://127.0.0.1:1/override/");
    EXPECT_THAT(request.body, ::testing::HasSubstr("Action=AssumeRole"));
    EXPECT_THAT(request.headers.Get("Authorization").value_or(""),
                ::testing::HasSubstr("Credential=AKIDBASE/"));
  }
}

}  // namespace
}  // namespace brimhaven::aws::client
