/*
 * Checks the configuration side of the update queue: how a queue name is built, how the file path
 * is joined, and where default values come from. Expected values start from DefaultConfig and
 * change just the fields a case is about, so whole Config objects can be compared. The environment
 * test puts its own document in the resource cache before asking for that environment's defaults.
 */
#include "queue/config.h"

#include <gtest/gtest.h>

#include <regex>

#include "queue/identifier.h"
#include "resource/environment.h"

namespace brimhaven::queue {
namespace {

// Version 4 UUID in lower case: the third group starts with 4 and the fourth with 8, 9, a or b. It
// is 36 characters long with its hyphens.
const std::regex kUUID("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// The prefix is cut to 20 characters and the host to what then remains of 80. For "brimhaven" and
// 50 h's that is 9 + 1 + 33 + 1 + 36 = 80; a cut prefix leaves the host 22.
TEST(QueueIdentifierTest, PrefixAndHostAreCutToFitEightyCharacters) {
  static const struct {
    std::string prefix, host, want;  // want: the name without its UUID
  } cases[] = {
      {"brimhaven", "node.7", "brimhaven-node_7-"},
      {"abcdefghijklmnopqrstuvwxy", std::string(30, 'h'),
       "abcdefghijklmnopqrst-" + std::string(22, 'h') + "-"},
      {"brimhaven", std::string(50, 'h'), "brimhaven-" + std::string(33, 'h') + "-"},
      {"a.b-c", "x.y-z", "a_b-c-x_y-z-"},
      {"", "", "--"},
  };
  for (const auto& c : cases) {
    std::string name = buildQueueIdentifier(c.prefix, c.host).value();
    ASSERT_EQ(name.size(), c.want.size() + 36) << c.prefix << " " << c.host;
    EXPECT_EQ(name.substr(0, c.want.size()), c.want);
    EXPECT_TRUE(std::regex_match(name.substr(c.want.size()), kUUID)) << name;
    EXPECT_LE(name.size(), 80u);
  }
  EXPECT_EQ(buildQueueIdentifier("brimhaven", std::string(50, 'h'))->size(), 80u);
  std::string a = buildQueueIdentifier("p", "h").value();
  std::string b = buildQueueIdentifier("p", "h").value();
  EXPECT_NE(a, b);
  // The first four characters are "p-h-", so the two names differ in the UUID alone.
  EXPECT_EQ(a.substr(0, 4), b.substr(0, 4));
}

TEST(QueueConfigTest, FullPathJoinsAndCleans) {
  // An empty file name gives the directory without its trailing slash, and two empty parts stay
  // empty instead of becoming ".".
  static const struct {
    std::string dir, file, want;
  } cases[] = {
      {"/var/run/brimhaven/", "queue_arn", "/var/run/brimhaven/queue_arn"},
      {"dir", "f", "dir/f"},
      {"/a//b/../c/", "f", "/a/c/f"},
      {"/var/run/", "", "/var/run"},
      {"", "f", "f"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    Config config;
    config.QueueConfigPath = c.dir;
    config.QueueFileName = c.file;
    EXPECT_EQ(config.QueueConfigFullPath(), c.want) << c.dir << " + " << c.file;
  }
}

TEST(QueueConfigTest, DefaultsPerEnvironment) {
  Config production = DefaultConfig();
  auto document = resource::GetConfigForEnvironment("production");
  ASSERT_TRUE(document.ok());
  Config want;
  want.TopicArn = document->TopicArn;
  want.QueueConfigPath = "/var/run/brimhaven/";
  want.QueueFileName = "queue_arn";
  want.QueueNamePrefix = "brimhaven";
  EXPECT_EQ(production, want);
  EXPECT_FALSE(want.TopicArn.empty());
  EXPECT_EQ(*getDefaultConfigByEnvironment(""), production);
  EXPECT_EQ(*getDefaultConfigByEnvironment("production"), production);

  // TableName differs as well, yet the result must match production in everything but TopicArn.
  resource::Config staging = *document;
  staging.TopicArn = "arn:aws:sns:us-west-2:1:brimhaven-qtest";
  staging.TableName = "other";
  resource::storeCacheConfig("qtest", staging);
  auto fromDocument = getDefaultConfigByEnvironment("qtest");
  ASSERT_TRUE(fromDocument.ok());
  want.TopicArn = staging.TopicArn;
  EXPECT_EQ(*fromDocument, want);
}

// QueueArn is empty in the expected text too: it has no default to be filled from.
TEST(QueueConfigTest, MergeFillsOnlyEmptyDefaultedFields) {
  Config given;
  given.Environment = "production";
  given.QueueURL = "http://q/1";
  given.QueueNamePrefix = "mine";
  given.WaitTimeSeconds = 7;
  Config merged = MergeWithDefaults(given);
  Config want = DefaultConfig();
  want.Environment = "production";
  want.QueueURL = "http://q/1";
  want.QueueNamePrefix = "mine";
  want.WaitTimeSeconds = 7;
  EXPECT_EQ(merged, want);
  EXPECT_EQ(Format("%#v", {want.Describe()}),
            "queue.Config{Environment:\"production\", QueueArn:\"\", QueueURL:\"http://q/1\", "
            "TopicArn:\"" +
                want.TopicArn +
                "\", QueueConfigPath:\"/var/run/brimhaven/\", QueueFileName:\"queue_arn\", "
                "QueueNamePrefix:\"mine\", WaitTimeSeconds:7}");
}

}  // namespace
}  // namespace brimhaven::queue
