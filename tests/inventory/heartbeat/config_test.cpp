/*
 * Checks how the heartbeat configuration gets its defaults and how the host's names are looked up.
 * buildConfig merges an optional given configuration with the defaults, and the lookup tests swap
 * PATH to control which hostname program getFqdn finds.
 */
#include "inventory/heartbeat/config.h"

#include <gtest/gtest.h>

#include "resource/config.h"
#include "tests/support/process.h"
#include "tests/support/test_util.h"

namespace brimhaven::heartbeat {
namespace {

using namespace std::chrono_literals;

TEST(HeartbeatConfigTest, ProductionDefaults) {
  auto config = buildConfig(std::nullopt);
  ASSERT_OK(config);
  auto production = resource::ProductionConfig();
  EXPECT_EQ(config->Interval, 1h);
  EXPECT_EQ(config->URL, production.InventoryStatusURL);
  EXPECT_EQ(config->Region, "us-west-2");
  EXPECT_EQ(config->Environment, "production");
  EXPECT_EQ(config->Host, hostName());
  EXPECT_EQ(config->FQDN, getFqdn());
  EXPECT_EQ(config->Service, program_invocation_name);
  EXPECT_EQ(config->InstanceID, "");
  EXPECT_EQ(config->ManagerVersion, "");
}

// Environment is given here because, unlike the other fields, it gets no default once a
// configuration is passed; only a call with nullopt yields "production".
TEST(HeartbeatConfigTest, MergeFillsOnlyEmptyFields) {
  Config given;
  given.URL = "http://127.0.0.1:1/inv";
  given.Service = "mine";
  given.InstanceID = "id";
  given.Environment = "production";
  auto config = buildConfig(given);
  ASSERT_OK(config);
  EXPECT_EQ(config->URL, "http://127.0.0.1:1/inv");
  EXPECT_EQ(config->Interval, 1h);
  EXPECT_EQ(config->Service, "mine");
  EXPECT_EQ(config->InstanceID, "id");
  EXPECT_EQ(config->ManagerVersion, "");
  EXPECT_EQ(config->Region, "us-west-2");
  EXPECT_FALSE(config->Host.empty());

  Config empty_environment;  // Environment is never filled in
  auto merged = buildConfig(empty_environment);
  ASSERT_OK(merged);
  EXPECT_EQ(merged->Environment, "");
}

TEST(HeartbeatConfigTest, HostLookups) {
  auto hostname = testing::RunProcess({"hostname", "-f"});
  // On a machine where hostname -f itself fails there is nothing to compare with, so the check is
  // skipped.
  if (hostname.exit_code == 0) {
    std::string want = hostname.out;
    while (!want.empty() && isspace(static_cast<unsigned char>(want.back()))) want.pop_back();
    EXPECT_EQ(getFqdn(), want);
  }
  {
    // Not on the search path: the fallback text, and no shell gets a say.
    testing::ScopedEnv path("PATH", "/nonexistent");
    EXPECT_EQ(getFqdn(), "Unknown FQDN");
  }
  {
    // A program named hostname that fails.
    testing::TempDir dir;
    // The script prints text before it exits with 3, so the result shows that output of a failed
    // run is dropped, not used as a name.
    auto script = dir.WriteFile("hostname", "#!/bin/sh\necho partial\nexit 3\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // PATH holds only this directory. The script still runs, since it names /bin/sh by its full
    // path and echo and exit are built into the shell.
    testing::ScopedEnv path("PATH", dir.path().string());
    EXPECT_EQ(getFqdn(), "Unknown FQDN");
  }
  {
    testing::TempDir dir;
    // The script echoes its first argument, which shows that -f is passed. Its output "
    // -f.example.org \n" must lose the white space on both sides.
    auto script = dir.WriteFile("hostname", "#!/bin/sh\nprintf '  %s.example.org \\n' \"$1\"\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    testing::ScopedEnv path("PATH", dir.path().string());
    EXPECT_EQ(getFqdn(), "-f.example.org");
  }
  EXPECT_FALSE(hostName().empty());
}

}  // namespace
}  // namespace brimhaven::heartbeat
