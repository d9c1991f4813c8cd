/*
 * Checks the build description that constructing a MainComponent publishes as a diagnostic
 * variable, and the registry that holds it. A namespace-scope component is built during static
 * initialization, so its value is already there when the tests run.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bininfo/build_info.h"
#include "bininfo/main_component.h"
#include "bininfo/revision.h"
#include "core/diagnostic_vars.h"

namespace brimhaven::bininfo {
namespace {

// A main component as a program built from /build/src/team/project/cmd/tool/entry would have.
const MainComponent kMainComponent("/build/src/team/project/cmd/tool/entry");

TEST(BininfoTest, PublishesTheBuildDescriptionUnderItsModulePath) {
  const std::optional<std::string> published = diagnostics::Read("brimhaven/bininfo");
  ASSERT_TRUE(published.has_value());
  // ordered_json keeps the keys as written; plain json would sort them and hide their real order.
  const auto info = nlohmann::ordered_json::parse(*published);
  ASSERT_EQ(info.size(), 3u);
  auto key = info.begin();
  EXPECT_EQ(key.key(), "toolchain");
  EXPECT_FALSE(key->get<std::string>().empty());
  EXPECT_EQ((++key).key(), "revision");
  EXPECT_EQ(key->get<std::string>(), Revision());
  EXPECT_EQ((++key).key(), "svcname");
  // The path is cut after "/src/" and before its last element:
  // "/build/src/team/project/cmd/tool/entry" gives "team/project/cmd/tool".
  EXPECT_EQ(key->get<std::string>(), "team/project/cmd/tool");

  EXPECT_EQ(diagnostics::Read("brimhaven/bininfo"), published) << "read twice";
  EXPECT_EQ(PublishedProcInfo(), published);
  EXPECT_EQ(ServiceName(), "team/project/cmd/tool");
}

TEST(BininfoTest, StartUpRunsOnce) {
  // A second component with another path must change nothing; otherwise the name would become
  // "other".
  MainComponent again("/elsewhere/src/other/entry");
  EXPECT_EQ(ServiceName(), "team/project/cmd/tool");
  EXPECT_EQ(diagnostics::ReadAll().count("brimhaven/bininfo"), 1u);
}

TEST(DiagnosticVarsTest, NamesAreUniqueAndValuesRenderOnEachRead) {
  int reads = 0;
  ASSERT_TRUE(diagnostics::Publish("test/counter", [&] { return std::to_string(++reads); }).ok());
  EXPECT_EQ(diagnostics::Read("test/counter"), "1");
  EXPECT_EQ(diagnostics::Read("test/counter"), "2");
  EXPECT_FALSE(diagnostics::Publish("test/counter", [] { return "0"; }).ok());
  EXPECT_FALSE(diagnostics::Publish("", [] { return "0"; }).ok());
  EXPECT_EQ(diagnostics::Read("test/none"), std::nullopt);
  // The third render gives "3", so the refused duplicate did not replace the first function.
  EXPECT_EQ(diagnostics::ReadAll().at("test/counter"), "3");
}

}  // namespace
}  // namespace brimhaven::bininfo
