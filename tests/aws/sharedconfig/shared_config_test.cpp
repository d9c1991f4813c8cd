/*
 * Feeds literal INI text to SharedConfig::Parse and checks the profiles, service sub-properties
 * and error messages that come out. The first test merges two large fixtures, one per file kind,
 * so that most syntax rules and the precedence between the files are checked on a single parse.
 * Smaller inline texts then cover the two spellings of the default section and malformed input.
 * The last test takes the longer path, from environment variables through file paths to files in a
 * temporary directory.
 */
#include "aws/sharedconfig/shared_config.h"

#include <gtest/gtest.h>

#include "tests/support/test_util.h"

namespace brimhaven::aws::sharedconfig {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

constexpr const char* kConfig = R"(# a comment
; another comment
[default]
region = us-west-2
retry_mode=standard

[profile dev]   # trailing comment on a section line
Region = eu-west-1 ; a comment after a value
role_arn = arn:aws:iam::123456789012:role/dev
source_profile = base
credential_process = /usr/bin/helper --url=https://h/x#frag;y
services = local
max_attempts = 5
note = first line
  second line

[profile  base ]
aws_access_key_id = CONFIG_AKID
aws_secret_access_key = CONFIG_SECRET

[services local]
s3 =
  endpoint_url = http://127.0.0.1:4566
  ; comment inside
dynamodb =
  endpoint_url = http://127.0.0.1:8000 # comment

[sso-session corp]
sso_region = us-east-1

[orphan]
region = ignored
)";

// Starts with a UTF-8 byte order mark and mixes CRLF with LF endings, none of which may leak into
// names or values. Section names follow the opposite rule here: "[base]" is a profile, "[profile
// ignored]" is not.
constexpr const char* kCredentials =
    "\xEF\xBB\xBF[default]\r\n"
    "aws_access_key_id = AKID\r\n"
    "aws_secret_access_key = SECRET\r\n"
    "region = from-credentials\r\n"
    "[base]\n"
    "aws_access_key_id = CRED_AKID\n"
    "[profile ignored]\n"
    "aws_access_key_id = X\n";

TEST(SharedConfigTest, ParsesProfilesServicesAndMerges) {
  auto shared = SharedConfig::Parse(kConfig, kCredentials);
  ASSERT_OK(shared);

  auto def = shared->GetProfile("default");
  ASSERT_TRUE(def.has_value());
  EXPECT_EQ(def->region(), "from-credentials");  // the credentials file wins
  EXPECT_EQ(def->retry_mode(), "standard");
  EXPECT_EQ(def->Get("aws_access_key_id"), "AKID");
  // The merged value does not overwrite its source; the config file's own region stays readable.
  EXPECT_EQ(def->config_properties().at("region"), "us-west-2");

  auto dev = shared->GetProfile("dev");
  ASSERT_TRUE(dev.has_value());
  // The fixture spells this key "Region", so property names match without regard to case.
  EXPECT_EQ(dev->region(), "eu-west-1");
  EXPECT_EQ(dev->role_arn(), "arn:aws:iam::123456789012:role/dev");
  EXPECT_EQ(dev->source_profile(), "base");
  EXPECT_EQ(dev->credential_process(), "/usr/bin/helper --url=https://h/x#frag;y");
  EXPECT_EQ(dev->max_attempts(), "5");
  // A continuation line loses its indent and is joined with a line feed.
  EXPECT_EQ(dev->Get("note"), "first line\nsecond line");
  EXPECT_FALSE(dev->external_id().has_value());

  auto base = shared->GetProfile("base");
  ASSERT_TRUE(base.has_value());
  // Merging works per property, not per section. The credentials file replaces the key id, while
  // the secret it does not mention still comes from the config file.
  EXPECT_EQ(base->Get("aws_access_key_id"), "CRED_AKID");
  EXPECT_EQ(base->Get("aws_secret_access_key"), "CONFIG_SECRET");
  EXPECT_EQ(base->credentials_properties().at("aws_access_key_id"), "CRED_AKID");
  EXPECT_EQ(base->config_properties().at("aws_access_key_id"), "CONFIG_AKID");

  // The lookup takes two steps: the profile's "services = local" names the section, then s3
  // selects the sub-properties in it.
  EXPECT_EQ(shared->ServiceProperty("dev", "s3", "endpoint_url"), "http://127.0.0.1:4566");
  EXPECT_EQ(shared->ServiceProperty("dev", "DynamoDB", "endpoint_url"), "http://127.0.0.1:8000");
  EXPECT_EQ(shared->ServiceProperty("dev", "sqs", "endpoint_url"), std::nullopt);
  // The default profile names no services section, so the existing s3 entry is not found through
  // it.
  EXPECT_EQ(shared->ServiceProperty("default", "s3", "endpoint_url"), std::nullopt);
  ASSERT_NE(shared->GetServices("local"), nullptr);

  // Sections the SDKs do not read as profiles.
  EXPECT_FALSE(shared->HasProfile("orphan"));
  EXPECT_FALSE(shared->HasProfile("corp"));
  EXPECT_FALSE(shared->HasProfile("profile ignored"));
  EXPECT_FALSE(shared->HasProfile("ignored"));
  EXPECT_FALSE(shared->HasProfile("missing"));
}

TEST(SharedConfigTest, PrefixedDefaultWinsOverPlainDefault) {
  // The prefixed section comes first in the text, so a plain last-one-wins rule would give "b" and
  // fail.
  auto shared = SharedConfig::Parse("[profile default]\nregion = a\n[default]\nregion = b\n", "");
  ASSERT_OK(shared);
  EXPECT_EQ(shared->GetProfile("default")->region(), "a");
  shared = SharedConfig::Parse("[default]\nregion = b\n", "");
  EXPECT_EQ(shared->GetProfile("default")->region(), "b");
}

// Line numbers count from 1 and include blank lines: in "[default]\n\nregion\n" the bad line is
// reported as 3.
TEST(SharedConfigTest, MalformedFilesNameTheLine) {
  static const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"region = x\n", "config: line 1: a property must follow a section name"},
      {"[default\nregion = x\n", "config: line 1: a section name must end with ']'"},
      {"[default]\n\nregion\n", "config: line 3: expected 'name = value'"},
      {"[default]\n  indented = x\n", "config: line 2: an indented line must continue a property"},
      {"[default]\n= x\n", "config: line 2: empty property name"},
      {"[services s]\ns3 =\n  no equals\n",
       "config: line 3: expected 'name = value' in a sub-property"},
      {"[default] junk\n", "config: line 1: unexpected text after the section name"},
  };
  for (const auto& c : cases) {
    auto shared = SharedConfig::Parse(c.text, "");
    ASSERT_FALSE(shared.ok()) << c.text;
    EXPECT_EQ(shared.error().message(), c.message);
  }
}

TEST(SharedConfigTest, LoadsFilesFromEnvironmentAndDefaults) {
  TempDir dir;
  // The same profile is "[profile p]" in one file and "[p]" in the other; the checks below need
  // both to land in p.
  auto config = dir.WriteFile("cfg", "[profile p]\nregion = r\n");
  auto credentials = dir.WriteFile("creds", "[p]\naws_access_key_id = K\n");
  {
    ScopedEnv a("AWS_CONFIG_FILE", config.string());
    ScopedEnv b("AWS_SHARED_CREDENTIALS_FILE", credentials.string());
    EXPECT_EQ(ConfigFilePath(), config);
    auto shared = SharedConfig::Load();
    ASSERT_OK(shared);
    EXPECT_EQ(shared->GetProfile("p")->region(), "r");
    EXPECT_EQ(shared->GetProfile("p")->Get("aws_access_key_id"), "K");
  }
  {
    ScopedEnv home("HOME", dir.path().string());
    ScopedEnv a("AWS_CONFIG_FILE", std::nullopt);
    ScopedEnv b("AWS_SHARED_CREDENTIALS_FILE", "~/creds");
    // With AWS_CONFIG_FILE unset the path falls back to .aws/config under HOME, and a leading "~"
    // in the credentials path expands to HOME too.
    EXPECT_EQ(ConfigFilePath(), dir.path() / ".aws" / "config");
    EXPECT_EQ(CredentialsFilePath(), dir.path() / "creds");
    auto shared = SharedConfig::Load();  // the missing config file counts as empty
    ASSERT_OK(shared);
    EXPECT_TRUE(shared->HasProfile("p"));
  }
  {
    ScopedEnv profile("AWS_PROFILE", std::nullopt);
    EXPECT_EQ(ActiveProfileName(), "default");
    ScopedEnv named("AWS_PROFILE", "work");
    EXPECT_EQ(ActiveProfileName(), "work");
  }
  // A path that exists but cannot be read as a file.
  auto bad = SharedConfig::LoadFiles(dir.path(), credentials);
  // The directory passed as the config path must give an error, unlike a missing file, which
  // counts as empty.
  EXPECT_FALSE(bad.ok());
}

}  // namespace
}  // namespace brimhaven::aws::sharedconfig
