// Role profiles with mfa_serial: the code is asked for before AssumeRole, and the credentials
// are shared between runs through the AWS CLI's role cache.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "aws/auth/profile_provider.h"
#include "aws/auth/role_disk_cache.h"
#include "tests/aws/auth/auth_test_util.h"

namespace brimhaven::aws::auth {
namespace {

using brimhaven::testing::ScopedEnv;
using testing::CleanAwsEnvironment;
using testing::FakeSts;

// The key is the name of a cache file shared with the AWS CLI, so it has to match byte for byte. A
// difference in member order, spacing or escaping would make both tools miss each other's entries.
TEST(RoleCacheKeyTest, MatchesTheKeysTheAwsCliDerives) {
  // Expected values from Python: sha1(json.dumps(args, sort_keys=True)).hexdigest().
  RoleCacheKeyArgs mfa;
  mfa.role_arn = "arn:aws:iam::000000000000:role/mfa-role";
  mfa.serial_number = "arn:aws:iam::000000000000:mfa/local-user";
  EXPECT_EQ(RoleCacheKey(mfa), "06a9ac0ce136d0f1d0c9dcd19032167be7480cef");

  // Every member, with the characters Python escapes: quotes, backslash, control characters,
  // DEL, and non-ASCII inside and outside the basic plane.
  RoleCacheKeyArgs all;
  all.role_arn = "arn:aws:iam::123456789012:role/x";
  all.duration_seconds = 3600;
  // json.dumps escapes everything outside printable ASCII, and writes a character beyond the basic
  // plane as a surrogate pair of two escapes. The spaces after the hex escapes also end them in
  // C++, where a following hex digit would be taken as part of the escape.
  all.external_id = "ext \"q\" \\ \n\x7f \xc3\xa9 \xf0\x9f\x98\x80";
  all.role_session_name = "me";
  all.serial_number = "GAHT12345678";
  EXPECT_EQ(RoleCacheKey(all), "8739a0fbabab4f6c0c024951202572145c1a6216");

  // An empty session name is generated, so not part of the key.
  RoleCacheKeyArgs unnamed = mfa;
  unnamed.role_session_name = "";
  EXPECT_EQ(RoleCacheKey(unnamed), RoleCacheKey(mfa));
}

// A home directory with static keys in [base] and a role profile on top of them, together with a
// fake STS and a code reader that records its calls. Tests compare prompts and sts.count() to tell
// a fresh AssumeRole from a cached answer.
struct MfaFixture {
  CleanAwsEnvironment env;
  // The role cache lies under HOME, so this keeps the tests away from the real user's cache. It
  // must follow env, whose directory it uses.
  ScopedEnv home{"HOME", env.dir().string()};
  FakeSts sts;
  int prompts = 0;
  std::vector<std::string> serials;
  // What the code reader returns. A test can put an error here to stand for a prompt that could
  // not be answered.
  Result<std::string> answer = std::string("123456");

  MfaFixture() {
    env.WriteCredentials("[base]\naws_access_key_id = BASE\naws_secret_access_key = s\n");
    env.WriteConfig(R"([profile mfa]
role_arn = arn:aws:iam::000000000000:role/mfa-role
source_profile = base
mfa_serial = arn:aws:iam::000000000000:mfa/local-user
)");
  }

  // A new provider each time, as each run of the tool builds its own.
  Result<Credentials> Run(const std::string& profile = "mfa") {
    ProfileProviderOptions options;
    options.profile = profile;
    options.role_assumer_factory = sts.Factory();
    // Captures the fixture by pointer, which is fine because the provider does not outlive this
    // call.
    options.mfa_code_reader = [this](const std::string& serial) -> Result<std::string> {
      ++prompts;
      serials.push_back(serial);
      return answer;
    };
    return ProfileProvider(options).Retrieve(closer::Background());
  }

  // The name is the key that RoleCacheKeyTest expects for the same role ARN and serial. Changing
  // either in the config above changes the file name as well.
  std::filesystem::path CacheFile() const {
    return env.dir() / ".aws" / "cli" / "cache" / "06a9ac0ce136d0f1d0c9dcd19032167be7480cef.json";
  }
};

TEST(MfaRoleTest, AsksOnceAndLaterRunsReuseTheCachedCredentials) {
  MfaFixture f;
  auto first = f.Run();
  ASSERT_OK(first);
  EXPECT_EQ(first->access_key_id, "AKID-mfa-role");
  EXPECT_EQ(f.prompts, 1);
  EXPECT_EQ(f.serials.at(0), "arn:aws:iam::000000000000:mfa/local-user");
  ASSERT_EQ(f.sts.count(), 1);
  EXPECT_EQ(f.sts.calls()[0].assume.serial_number, "arn:aws:iam::000000000000:mfa/local-user");
  EXPECT_EQ(f.sts.calls()[0].assume.token_code, "123456");
  // The role is assumed with the keys of the source profile.
  EXPECT_EQ(f.sts.calls()[0].source_key, "BASE");

  // The CLI's file: {"Credentials": {...}} under the derived key, private to the user.
  struct stat st {};
  ASSERT_EQ(::stat(f.CacheFile().c_str(), &st), 0);
  // The mask drops the file type bits, leaving just the permissions. The file holds usable
  // credentials, so neither group nor others may read it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto doc = nlohmann::json::parse(brimhaven::testing::ReadFileOrDie(f.CacheFile()));
  EXPECT_EQ(doc["Credentials"]["AccessKeyId"], "AKID-mfa-role");
  EXPECT_EQ(doc["Credentials"]["SessionToken"], "TOKEN-mfa-role");

  // This run has a new provider with nothing in memory, so the file is the only place the
  // credentials can come from without another prompt or STS call.
  auto second = f.Run();
  ASSERT_OK(second);
  EXPECT_EQ(second->access_key_id, "AKID-mfa-role");
  EXPECT_EQ(second->secret_access_key, "SECRET-mfa-role");
  EXPECT_EQ(f.prompts, 1);
  EXPECT_EQ(f.sts.count(), 1);
}

TEST(MfaRoleTest, CredentialsTheServiceRefusedAreNotTakenFromTheFileAgain) {
  MfaFixture f;
  ASSERT_OK(f.Run());  // an earlier run left them in the file
  // Built by hand and not through Run, because Expire and the Retrieve calls after it have to
  // reach the same provider instance.
  ProfileProviderOptions options;
  options.profile = "mfa";
  options.role_assumer_factory = f.sts.Factory();
  options.mfa_code_reader = [&f](const std::string&) -> Result<std::string> {
    ++f.prompts;
    return std::string("123456");
  };
  ProfileProvider provider(options);
  auto cached = provider.Retrieve(closer::Background());
  ASSERT_OK(cached);
  EXPECT_EQ(f.sts.count(), 1) << "read from the file";
  // The entry in the file has not reached its expiration, so without this call the next Retrieve
  // would take the same refused credentials from there.
  provider.Expire(*cached);
  ASSERT_OK(provider.Retrieve(closer::Background()));
  EXPECT_EQ(f.sts.count(), 2) << "fetched anew instead of the refused ones from the file";
  EXPECT_EQ(f.prompts, 2);
  ASSERT_OK(provider.Retrieve(closer::Background()));
  EXPECT_EQ(f.sts.count(), 2) << "and the renewal is kept";
}

TEST(MfaRoleTest, StaleOrDamagedEntriesAreIgnored) {
  MfaFixture f;
  // No run has created the cache directory yet, and an ofstream does not create missing
  // directories.
  std::filesystem::create_directories(f.CacheFile().parent_path());
  const std::string fresh_keys =
      R"("AccessKeyId": "CACHED", "SecretAccessKey": "s", "SessionToken": "t")";
  const struct {
    const char* name;
    std::string file;
    bool reused;
  } cases[] = {
      // Written by the AWS CLI itself (Python's strftime with %Z).
      {"the CLI's own entry",
       R"({"Credentials": {)" + fresh_keys + R"(, "Expiration": "2099-01-01T00:00:00UTC"}})", true},
      {"inside the 15-minute window",
       R"({"Credentials": {)" + fresh_keys + R"(, "Expiration": ")" +
           [] {
             // Computed at run time, since the entry must be valid but near its end: ten minutes
             // are left, less than the 15 that reuse requires.
             auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() +
                                                           std::chrono::minutes(10));
             std::tm tm{};
             // UTC, to agree with the Z in the format below.
             gmtime_r(&t, &tm);
             char text[32];
             std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
             return std::string(text);
           }() +
           R"("}})",
       false},
      {"expired",
       R"({"Credentials": {)" + fresh_keys + R"(, "Expiration": "2001-01-01T00:00:00Z"}})", false},
      {"not JSON", "{", false},
      {"no keys", R"({"Credentials": {"Expiration": "2099-01-01T00:00:00Z"}})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Truncates whatever is there. A case that is not reused ends with a fresh AssumeRole whose
    // result is saved to this file, and the next case must not find it.
    std::ofstream(f.CacheFile()) << c.file;
    int prompts = f.prompts;
    auto credentials = f.Run();
    ASSERT_OK(credentials);
    EXPECT_EQ(credentials->access_key_id, c.reused ? "CACHED" : "AKID-mfa-role");
    // Compared with the count before the run, because the fixture is shared by all cases: a reused
    // entry adds no prompt, a rejected one adds exactly one.
    EXPECT_EQ(f.prompts, prompts + (c.reused ? 0 : 1));
  }
}

TEST(MfaRoleTest, AnMfaRoleMayBeTheSourceOfAnother) {
  MfaFixture f;
  f.env.WriteConfig(R"([profile mfa]
role_arn = arn:aws:iam::000000000000:role/mfa-role
source_profile = base
mfa_serial = arn:aws:iam::000000000000:mfa/local-user
[profile outer]
role_arn = arn:aws:iam::000000000000:role/outer-role
source_profile = mfa
mfa_serial = arn:aws:iam::000000000000:mfa/other-device
)");
  // Resolves from the inside out: the keys of base assume mfa-role, and the resulting credentials
  // assume outer-role. Each step has its own device, hence two prompts and two STS calls.
  auto credentials = f.Run("outer");
  ASSERT_OK(credentials);
  EXPECT_EQ(credentials->access_key_id, "AKID-outer-role");
  EXPECT_EQ(f.prompts, 2);
  ASSERT_EQ(f.sts.count(), 2);
  // The second call must be made with the temporary keys of the first role, not with those of
  // base.
  EXPECT_EQ(f.sts.calls()[1].source_key, "AKID-mfa-role");
  EXPECT_EQ(f.sts.calls()[1].assume.serial_number, "arn:aws:iam::000000000000:mfa/other-device");
}

TEST(MfaRoleTest, NoCodeMeansNoRequest) {
  MfaFixture f;
  f.answer = Error::New(
      "MFA device arn:aws:iam::000000000000:mfa/local-user needs a code, but "
      "there is no terminal to ask for it");
  auto credentials = f.Run();
  ASSERT_FALSE(credentials.ok());
  EXPECT_NE(credentials.error().message().find("no terminal"), std::string::npos);
  // The reader's error ends the retrieval before AssumeRole, and no cache file is left for a later
  // run to pick up.
  EXPECT_EQ(f.sts.count(), 0);
  EXPECT_FALSE(std::filesystem::exists(f.CacheFile()));
}

}  // namespace
}  // namespace brimhaven::aws::auth
