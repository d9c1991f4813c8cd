// SSO profiles: the token cache file, refreshing its token, and the profile resolution.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "aws/auth/hashing.h"
#include "aws/auth/profile_provider.h"
#include "aws/auth/sso_token_cache.h"
#include "aws/auth/sso_token_provider.h"
#include "tests/aws/auth/auth_test_util.h"
#include "tests/support/fake_env.h"

namespace brimhaven::aws::auth {
namespace {

using brimhaven::testing::ScopedEnv;
using std::chrono::minutes;
using std::chrono::seconds;
using std::chrono::system_clock;
using testing::CleanAwsEnvironment;

// Fixed times: "now" and the texts the cache files hold.
const system_clock::time_point kNow = system_clock::from_time_t(1'800'000'000);  // 2027-01-15

// Formats in UTC, as the trailing Z promises, and to whole seconds: kNow gives
// "2027-01-15T08:00:00Z". Times compared after a trip through a cache file therefore must not
// carry fractions of a second.
std::string Iso(system_clock::time_point t) {
  std::time_t s = system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&s, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// A temporary HOME with the shared files pointed into it.
struct SsoHome {
  // Must stay ahead of home, whose initializer asks env for its folder; members are initialized in
  // the order they are declared.
  CleanAwsEnvironment env;
  ScopedEnv home{"HOME", env.dir().string()};

  // Stores doc where the cache looks for key, replacing what was there. The path is worked out
  // from HOME, so this relies on the override above being in place. The stream is a temporary and
  // closes at the end of its statement, so the file is complete when the path is returned.
  std::filesystem::path WriteToken(const std::string& key, const nlohmann::json& doc) const {
    auto file = SsoTokenCacheFile(key);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << doc.dump();
    return file;
  }
};

// Builds a cached sign-in whose secret values carry the marks ExpectNoSecrets searches for; a new
// sample secret needs one of them too. Without refreshable only the refresh token is left out,
// while the client registration stays.
nlohmann::json SessionToken(system_clock::time_point expires, bool refreshable = true) {
  nlohmann::json doc = {{"startUrl", "https://example.awsapps.com/start"},
                        {"region", "eu-west-1"},
                        {"accessToken", "ACCESS-OLD-secret"},
                        {"expiresAt", Iso(expires)},
                        {"clientId", "client-1"},
                        {"clientSecret", "CLIENT-SECRET-secret"},
                        {"registrationExpiresAt", "2027-06-01T00:00:00Z"}};
  if (refreshable) doc["refreshToken"] = "REFRESH-OLD-secret";
  return doc;
}

// Stands in for the token service. The call is counted and its parameters kept before fail_with is
// looked at, so a test can check what was sent even when the refresh fails. A default fail_with is
// no error and lets the call succeed.
class FakeOidc : public SsoOidc {
 public:
  Result<SsoRefreshedToken> RefreshToken(const SsoTokenRefreshParams& params,
                                         const closer::ContextPtr&) override {
    ++calls;
    last = params;
    if (!fail_with.ok()) return fail_with;
    SsoRefreshedToken token;
    token.access_token = "ACCESS-NEW";
    // A lifetime, not a point in time: the provider has to add it to its own clock, which gives
    // kNow plus one hour in the refresh test.
    token.expires_in = seconds(3600);
    token.refresh_token = "REFRESH-NEW";
    return token;
  }
  int calls = 0;
  SsoTokenRefreshParams last;
  Error fail_with;
};

// Stands in for the portal that trades an access token for role credentials. The key ID is built
// from the role name, "ASIA-ReadOnly" for ReadOnly, so a result shows which role was asked for. As
// in FakeOidc, calls are recorded before a failure is returned.
class FakePortal : public SsoPortal {
 public:
  Result<Credentials> GetRoleCredentials(const SsoRoleCredentialsParams& params,
                                         const closer::ContextPtr&) override {
    ++calls;
    last = params;
    if (!fail_with.ok()) return fail_with;
    Credentials credentials;
    credentials.access_key_id = "ASIA-" + params.role_name;
    credentials.secret_access_key = "secret";
    credentials.session_token = "token";
    credentials.expiration = system_clock::now() + std::chrono::hours(1);
    return credentials;
  }
  int calls = 0;
  SsoRoleCredentialsParams last;
  Error fail_with;
};

// The search is case-sensitive, so a message may still name a field such as accessToken; it is the
// values that must not appear. The whole text is printed on failure, which is harmless with these
// made-up secrets.
void ExpectNoSecrets(const std::string& text) {
  for (const char* secret : {"secret", "ACCESS-", "REFRESH-"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
}

TEST(SsoTokenCacheTest, FileNamesAndTheWrittenFormat) {
  SsoHome home;
  // The AWS CLI's names: SHA-1 of the session name, or of the start URL for legacy profiles.
  EXPECT_EQ(SsoTokenCacheFile("my-sso").filename(), HexSha1("my-sso") + ".json");
  // The check above compares two computed names; this literal pins the digest itself.
  EXPECT_EQ(HexSha1("my-sso"), "0ad374308c5a4e22f723adf10145eafad7c4031c");
  EXPECT_EQ(SsoTokenCacheFile("x").parent_path(), home.env.dir() / ".aws" / "sso" / "cache");

  auto file = home.WriteToken("my-sso", SessionToken(kNow + minutes(30)));
  auto token = ReadSsoToken(file);
  ASSERT_OK(token);
  EXPECT_EQ(token->access_token, "ACCESS-OLD-secret");
  EXPECT_EQ(token->expires_at, kNow + minutes(30));
  EXPECT_EQ(token->refresh_token, "REFRESH-OLD-secret");

  token->access_token = "ACCESS-NEW";
  // The file already exists here, created by a plain stream under the process's umask, so the 0600
  // below shows that rewriting an existing file tightens its mode as well.
  ASSERT_OK(WriteSsoToken(file, *token));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto doc = nlohmann::json::parse(brimhaven::testing::ReadFileOrDie(file));
  EXPECT_EQ(doc["accessToken"], "ACCESS-NEW");
  EXPECT_EQ(doc["expiresAt"], Iso(kNow + minutes(30)));
  // Only access_token was changed on the token, so the other fields must survive the trip from
  // file to struct and back. Losing the registration's expiry or the start URL would damage a file
  // that other tools share.
  EXPECT_EQ(doc["registrationExpiresAt"], "2027-06-01T00:00:00Z");
  EXPECT_EQ(doc["startUrl"], "https://example.awsapps.com/start");
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()),
                          std::filesystem::directory_iterator()),
            1);

  // A damaged file is named, never quoted.
  std::ofstream(file) << R"({"accessToken": "ACCESS-secret"})";
  // The text is valid JSON with a token but no expiry, so the error comes from the missing field
  // and not from the parser.
  auto damaged = ReadSsoToken(file);
  ASSERT_FALSE(damaged.ok());
  EXPECT_NE(damaged.error().message().find("no expiresAt"), std::string::npos);
  ExpectNoSecrets(damaged.error().message());
}

// Each case writes a token file, asks for the token once and then checks four things: the result,
// the number of refresh calls, what the refresh was sent, and what the file holds afterwards. Four
// minutes left counts as inside the refresh window and thirty as outside. A failed refresh is an
// error only once the old token has expired; until then the old token is still returned.
TEST(SsoTokenProviderTest, RefreshesInsideTheWindowAndAsksForASignInWhenItCannot) {
  const struct {
    const char* name;
    // Negative for a token that has already expired at kNow.
    system_clock::duration left;  // expiresAt - now
    bool legacy;
    bool refreshable;
    bool refresh_fails;
    const char* token;  // the token returned; empty: an error containing `error`
    const char* error;
    int refreshes;
  } cases[] = {
      {"fresh", minutes(30), false, true, false, "ACCESS-OLD-secret", "", 0},
      {"inside the window", minutes(4), false, true, false, "ACCESS-NEW", "", 1},
      {"expired", -minutes(1), false, true, false, "ACCESS-NEW", "", 1},
      {"refresh fails, still valid", minutes(4), false, true, true, "ACCESS-OLD-secret", "", 1},
      {"refresh fails, expired", -minutes(1), false, true, true, "",
       "and refreshing it failed: InvalidGrantException", 1},
      {"no refresh token", -minutes(1), false, false, false, "", "holds no refresh token", 0},
      {"legacy, still valid", minutes(4), true, true, false, "ACCESS-OLD-secret", "", 0},
      {"legacy, expired", -minutes(1), true, true, false, "", "legacy SSO profiles cannot refresh",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SsoHome home;
    // Legacy profiles have no session name, so their cache file is keyed by the start URL. The
    // same choice is made for session_name below, and the two must agree.
    const std::string key = c.legacy ? "https://example.awsapps.com/start" : "my-sso";
    auto file = home.WriteToken(key, SessionToken(kNow + c.left, c.refreshable));
    auto oidc = std::make_shared<FakeOidc>();
    if (c.refresh_fails) {
      oidc->fail_with = Error::AWSService("InvalidGrantException", "Invalid refresh token provided",
                                          400, "req-1");
    }
    SsoTokenOptions options;
    options.profile = "dev";
    options.session_name = c.legacy ? "" : "my-sso";
    options.start_url = "https://example.awsapps.com/start";
    options.region = "eu-west-1";
    options.oidc = oidc;
    options.cache_file = file;
    // The provider reads the time from here, so c.left is exact however long the test takes and
    // whatever the real date is.
    auto clock = std::make_shared<brimhaven::testing::FakeEnv>();
    clock->SetNow(kNow);
    options.env = clock;
    auto token = SsoTokenProvider(options).AccessToken(closer::Background());
    EXPECT_EQ(oidc->calls, c.refreshes);
    // An empty token text marks a case that must fail.
    if (*c.token) {
      ASSERT_OK(token);
      EXPECT_EQ(*token, c.token);
    } else {
      ASSERT_FALSE(token.ok());
      const std::string& message = token.error().message();
      EXPECT_NE(message.find(c.error), std::string::npos) << message;
      // rfind with position 0 can match only at the start, so this tests for a prefix.
      EXPECT_EQ(message.rfind("profile \"dev\": ", 0), 0u) << message;
      EXPECT_NE(message.find("sign in again with \"aws sso login --profile dev\""),
                std::string::npos)
          << message;
      ExpectNoSecrets(message);
    }
    if (oidc->calls > 0) {
      EXPECT_EQ(oidc->last.client_id, "client-1");
      EXPECT_EQ(oidc->last.client_secret, "CLIENT-SECRET-secret");
      EXPECT_EQ(oidc->last.refresh_token, "REFRESH-OLD-secret");
    }
    // A successful refresh is written back; anything else leaves the file as it was.
    auto doc = nlohmann::json::parse(brimhaven::testing::ReadFileOrDie(file));
    // The refresh count alone would not do here: "refresh fails, still valid" makes one call, yet
    // its file must keep the old token.
    bool refreshed = std::string(c.token) == "ACCESS-NEW";
    EXPECT_EQ(doc["accessToken"], refreshed ? "ACCESS-NEW" : "ACCESS-OLD-secret");
    if (refreshed) {
      // The fake's 3600 seconds counted from kNow, not from the real time.
      EXPECT_EQ(doc["expiresAt"], Iso(kNow + std::chrono::hours(1)));
      EXPECT_EQ(doc["refreshToken"], "REFRESH-NEW");
      // The refresh answer holds no client registration, so it must be carried over from the old
      // file, or the next refresh would have nothing to identify the client with.
      EXPECT_EQ(doc["clientSecret"], "CLIENT-SECRET-secret");
      struct stat st {};
      ASSERT_EQ(::stat(file.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
  }
}

// No token file is written and no OIDC client or cache path is given, so the provider has to
// derive the path from the session name and report the missing sign-in before it needs anything
// else.
TEST(SsoTokenProviderTest, AMissingSignInNamesTheProfile) {
  SsoHome home;
  SsoTokenOptions options;
  options.profile = "dev";
  options.session_name = "never-signed-in";
  auto token = SsoTokenProvider(options).AccessToken(closer::Background());
  ASSERT_FALSE(token.ok());
  EXPECT_NE(token.error().message().find("profile \"dev\": no SSO sign-in is cached"),
            std::string::npos)
      << token.error().message();
}

// Resolves profiles from a temporary HOME with the network services faked. The fakes are shared
// pointers, so a test can look at them or set fail_with between calls while the provider uses the
// same objects.
struct SsoProfileFixture {
  SsoHome home;
  std::shared_ptr<FakePortal> portal = std::make_shared<FakePortal>();
  std::shared_ptr<FakeOidc> oidc = std::make_shared<FakeOidc>();
  // The region of each portal the factory was asked for, in order; back() is the latest.
  std::vector<std::string> portal_regions;
  testing::FakeSts sts;

  // Builds a new ProfileProvider for each call, so credentials held by an earlier one cannot hide
  // a changed fail_with. The factories capture this, which is fine because the provider is a
  // temporary that ends before the fixture does.
  Result<Credentials> Retrieve(const std::string& profile) {
    ProfileProviderOptions options;
    options.profile = profile;
    options.role_assumer_factory = sts.Factory();
    options.sso_portal_factory = [this](const std::string& region) {
      portal_regions.push_back(region);
      return portal;
    };
    options.sso_oidc_factory = [this](const std::string&) { return oidc; };
    return ProfileProvider(options).Retrieve(closer::Background());
  }
};

TEST(SsoProfileTest, SessionAndLegacyProfilesAndTheirErrors) {
  SsoProfileFixture f;
  // dev's own region differs from its session's sso_region on purpose, so that a mix-up of the two
  // shows. mismatch repeats a start URL that contradicts its session, no-role lacks a required
  // setting, and no-session names a section that does not exist.
  f.home.env.WriteConfig(R"([profile dev]
sso_session = my-sso
sso_account_id = 111122223333
sso_role_name = ReadOnly
region = us-west-2
[sso-session my-sso]
sso_start_url = https://example.awsapps.com/start
sso_region = eu-west-1
sso_registration_scopes = sso:account:access
[profile legacy]
sso_start_url = https://legacy.awsapps.com/start
sso_region = us-east-2
sso_account_id = 444455556666
sso_role_name = Admin
[profile mismatch]
sso_session = my-sso
sso_start_url = https://other.awsapps.com/start
sso_account_id = 111122223333
sso_role_name = ReadOnly
[profile no-role]
sso_session = my-sso
sso_account_id = 111122223333
[profile no-session]
sso_session = missing
sso_account_id = 111122223333
sso_role_name = ReadOnly
[profile chained]
role_arn = arn:aws:iam::111122223333:role/deploy
source_profile = dev
)");
  // The fixture gives the provider no fake clock, so expiry is counted from the real time here and
  // not from kNow. An hour is well outside the refresh window.
  f.home.WriteToken("my-sso", SessionToken(system_clock::now() + std::chrono::hours(1)));
  nlohmann::json legacy = SessionToken(system_clock::now() + std::chrono::hours(1), false);
  legacy["accessToken"] = "ACCESS-LEGACY";
  f.home.WriteToken("https://legacy.awsapps.com/start", legacy);

  auto dev = f.Retrieve("dev");
  ASSERT_OK(dev);
  EXPECT_EQ(dev->access_key_id, "ASIA-ReadOnly");
  EXPECT_EQ(dev->provider_name, "SsoProvider");
  EXPECT_EQ(f.portal->last.account_id, "111122223333");
  EXPECT_EQ(f.portal->last.access_token, "ACCESS-OLD-secret");
  EXPECT_EQ(f.portal_regions.back(), "eu-west-1");  // the session's region, not the profile's

  auto old = f.Retrieve("legacy");
  ASSERT_OK(old);
  EXPECT_EQ(old->access_key_id, "ASIA-Admin");
  EXPECT_EQ(f.portal->last.access_token, "ACCESS-LEGACY");
  EXPECT_EQ(f.portal_regions.back(), "us-east-2");

  // An SSO profile as the source of a role.
  auto chained = f.Retrieve("chained");
  ASSERT_OK(chained);
  EXPECT_EQ(chained->access_key_id, "AKID-deploy");
  // The role was assumed with the keys the portal issued for dev, so the chain went through SSO
  // first.
  EXPECT_EQ(f.sts.calls().at(0).source_key, "ASIA-ReadOnly");

  // The errors are matched as fragments; the last one stops in mid-sentence because only its start
  // is checked.
  const struct {
    const char* profile;
    const char* error;
  } failures[] = {
      {"mismatch", "its sso_start_url \"https://other.awsapps.com/start\" differs"},
      {"no-role", "profile \"no-role\" is an SSO profile without sso_role_name"},
      {"no-session", "names sso_session \"missing\", but "},
  };
  for (const auto& c : failures) {
    auto result = f.Retrieve(c.profile);
    ASSERT_FALSE(result.ok()) << c.profile;
    EXPECT_NE(result.error().message().find(c.error), std::string::npos)
        << result.error().message();
  }

  // A portal that refuses the token asks for a new sign-in; other errors pass unchanged.
  f.portal->fail_with =
      Error::AWSService("UnauthorizedException", "Session token not found or invalid", 401, "r");
  // The cached token still has about an hour by its own expiry, so the advice to sign in again can
  // come only from the portal's 401.
  auto refused = f.Retrieve("dev");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message().find("sign in again with \"aws sso login --profile dev\""),
            std::string::npos);
  ExpectNoSecrets(refused.error().message());
  f.portal->fail_with = Error::AWSService("TooManyRequestsException", "slow down", 429, "r");
  EXPECT_EQ(f.Retrieve("dev").error().code(), "TooManyRequestsException");
}

}  // namespace
}  // namespace brimhaven::aws::auth
