// "delete" end to end: the main item goes, the current version's audit entry is tombstoned.
#include <gtest/gtest.h>

#include <string>

#include "tests/integration/admin/admin_test_util.h"
#include "tests/support/local_stack.h"

namespace brimhaven::testing {
namespace {

TEST(AdminDeleteTest, DeletesTheSecretAndTombstonesItsCurrentVersion) {
  const std::string name = UniqueName("delete");
  // The fixed updatedAt is what lets the test find the audit entry later, as it is the range key
  // of the audit table.
  SealItem({{"name", name}, {"plaintextBase64", "c2VjcmV0"}, {"updatedAt", 1700000000}});

  ProcessResult result = BrimhavenAdmin({"delete", name});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "Deleted secret " + name + "\n");
  EXPECT_EQ(result.err, "");

  EXPECT_TRUE(GetItem("brimhaven-local", {{"name", {{"S", name}}}}).is_null());
  // Both key parts are needed to address one version. DynamoDB's JSON form carries numbers as
  // strings, hence "1700000000" under "N".
  nlohmann::json audit = GetItem("brimhaven-local_audit",
                                 {{"name", {{"S", name}}}, {"updated_at", {{"N", "1700000000"}}}});
  // The audit entry must outlive the delete: it is marked with the tombstone attribute and not
  // removed like the main item.
  ASSERT_FALSE(audit.is_null());
  EXPECT_EQ(audit["tombstone"], nlohmann::json({{"BOOL", true}}));
}

TEST(AdminDeleteTest, FailuresWriteOneLineAndExitOne) {
  // Starts an empty request log, so the checks after the loop cover exactly the three failing
  // runs.
  TheLocalStack()->Reset();
  const std::string missing = UniqueName("never-stored");
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"delete"}, "Missing secret name\n"},
      {{"delete", "a", "b"}, "Too many arguments: delete takes one name\n"},
      {{"delete", missing}, "Secret '" + missing + "' not found.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ProcessResult result = BrimhavenAdmin(c.args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
  // Only writes are ruled out, because the unknown name may need a read to be found missing.
  // Tombstoning before that was known would show up here as an UpdateItem.
  EXPECT_TRUE(RequestsOf(TheLocalStack()->Requests(), "dynamodb", "UpdateItem").empty());
  EXPECT_TRUE(RequestsOf(TheLocalStack()->Requests(), "dynamodb", "DeleteItem").empty());
}

}  // namespace
}  // namespace brimhaven::testing
