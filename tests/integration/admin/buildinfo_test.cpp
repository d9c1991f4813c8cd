// "buildinfo" end to end: the build description the program published at start-up, with the
// service name the import-path rules give for the path its main was built from.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pkgpath/import_path.h"
#include "tests/integration/admin/admin_test_util.h"
#include "tests/support/local_stack.h"
#include "tests/support/test_util.h"

namespace brimhaven::testing {
namespace {

TEST(AdminBuildInfoTest, PrintsThePublishedDescriptionWithoutAnyRequest) {
  TheLocalStack()->Reset();
  ProcessResult result = BrimhavenAdmin({"buildinfo"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  ASSERT_FALSE(result.out.empty());
  EXPECT_EQ(result.out.back(), '\n');
  const auto info = nlohmann::ordered_json::parse(result.out);
  std::vector<std::string> keys;
  for (auto it = info.begin(); it != info.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"toolchain", "revision", "svcname"}));
  EXPECT_FALSE(info["toolchain"].get<std::string>().empty());
  EXPECT_EQ(info["revision"], BRIMHAVEN_TEST_REVISION);
  EXPECT_EQ(info["svcname"],
            pkgpath::ImportPath((SourceDir() / "cmd/brimhaven-admin/main.cpp").string()));
  EXPECT_EQ(BrimhavenAdmin({"buildinfo"}).out, result.out) << "the same on every run";
  EXPECT_TRUE(TheLocalStack()->Requests().empty());

  ProcessResult extra = BrimhavenAdmin({"buildinfo", "x"});
  EXPECT_EQ(extra.exit_code, 1);
  EXPECT_EQ(extra.out, "");
  EXPECT_EQ(extra.err, "Too many arguments: buildinfo takes none\n");
}

}  // namespace
}  // namespace brimhaven::testing
