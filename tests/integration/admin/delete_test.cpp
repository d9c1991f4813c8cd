// "delete" end to end: the main item goes, the current version's audit entry is tombstoned.
#include <gtest/gtest.h>

#include <string>

#include "tests/integration/admin/admin_test_util.h"
#include "tests/support/local_stack.h"

namespace brimhaven::testing {
namespace {

// Stores items in the stack's tables, runs the delete command and reads both tables back. A main
// item is found by name alone, an audit entry by name and updated_at, so the tests fix the version
// at 1700000000 to know which entry to look up. Deleting must remove the first and mark the second
// with a true tombstone attribute. Runs that fail are checked through the request log instead,
// which must show no write.
TEST(AdminDeleteTest, DeletesTheSecretAndTombstonesItsCurrentVersion) {
  const std::string name = UniqueName("delete");
  SealItem({{"name", name}, {"plaintextBase64", "c2VjcmV0"}, {"updatedAt", 1700000000}});

  ProcessResult result = BrimhavenAdmin({"delete", name});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "Deleted secret " + name + "\n");
  EXPECT_EQ(result.err, "");

  EXPECT_TRUE(GetItem("brimhaven-local", {{"name", {{"S", name}}}}).is_null());
  nlohmann::json audit = GetItem("brimhaven-local_audit",
                                 {{"name", {{"S", name}}}, {"updated_at", {{"N", "1700000000"}}}});
  ASSERT_FALSE(audit.is_null());
  EXPECT_EQ(audit["tombstone"], nlohmann::json({{"BOOL", true}}));
}

// Items a race or a hand edit left unreadable fail every listing, which names the item (escaped),
// and delete removes each, tombstoning the audit entry of its version where one exists; the
// readable neighbour is untouched and the listing works again.
TEST(AdminDeleteTest, RemovesItemsThatCannotBeReadAndSaysSo) {
  const std::string env = NewEnvironment("broken", kAllTables);
  const std::string main = "brimhaven-" + env;
  // Three kinds of unreadable item: this one has nothing but its key, the next lacks its value
  // column, and b/dead is stored as a tombstone already.
  nlohmann::json onlyName = {{"name", {{"S", "b/only-name"}}}};
  nlohmann::json noValue = SecretItem("b/no-value");
  noValue.erase("value");
  nlohmann::json audit = SecretItem("b/no-value");
  PutItems(main, nlohmann::json::array({onlyName, noValue, SecretItem("b/dead", true),
                                        SecretItem("b/\x1b]0;x\x07"), SecretItem("b/fine")}));
  // Only b/no-value gets an audit entry, so it is the one unreadable item whose deletion can
  // report a tombstoned version.
  PutItems(main + "_audit", nlohmann::json::array({audit}));

  ProcessResult listed = BrimhavenAdmin({"list-namespace", "b", "-e", env});
  EXPECT_EQ(listed.exit_code, 1);
  // One line although three items are unreadable: the listing reports b/dead, which comes before
  // b/no-value and b/only-name in name order.
  EXPECT_EQ(listed.err, "secret b/dead cannot be read: Secret has been tombstoned\n");

  // The rows differ in the reason given and in what became of the audit entry. The last name is
  // readable, so it gets the ordinary message, with its escape and bell characters printed as \x1b
  // and \x07 to keep them from acting on a terminal.
  const struct {
    std::string name;
    std::string out;
  } cases[] = {
      {"b/dead",
       "Deleted secret b/dead, whose item could not be read (Secret has been tombstoned); it had "
       "no audit entry to tombstone\n"},
      {"b/no-value",
       "Deleted secret b/no-value, whose item could not be read (error validating secret from "
       "dynamodb: value column value required); version 1700000000 is tombstoned\n"},
      {"b/only-name",
       "Deleted secret b/only-name, whose item could not be read (error validating secret from "
       "dynamodb: updated_at column value required); it had no audit entry to tombstone\n"},
      {"b/\x1b]0;x\x07", "Deleted secret b/\\x1b]0;x\\x07\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult result = BrimhavenAdmin({"delete", c.name, "-e", env});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(GetItem(main, {{"name", {{"S", c.name}}}}).is_null());
  }
  nlohmann::json tombstoned = GetItem(
      main + "_audit", {{"name", {{"S", "b/no-value"}}}, {"updated_at", {{"N", "1700000000"}}}});
  EXPECT_EQ(tombstoned["tombstone"], nlohmann::json({{"BOOL", true}}));
  // DynamoDB's UpdateItem creates an item that does not exist, so a tombstone written without a
  // condition would leave an entry here.
  EXPECT_TRUE(
      GetItem(main + "_audit", {{"name", {{"S", "b/dead"}}}, {"updated_at", {{"N", "1700000000"}}}})
          .is_null())
      << "no audit entry is made up for a version that had none";

  listed = BrimhavenAdmin({"list-namespace", "b", "-e", env});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  // The exact match shows both that the broken items are gone and that the readable one is still
  // there.
  EXPECT_EQ(listed.out, "b/fine\n");
}

TEST(AdminDeleteTest, FailuresWriteOneLineAndExitOne) {
  TheLocalStack()->Reset();
  // A fresh name, so that no other test can have stored it.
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
  // A name that is not found must fail before either write, so neither a tombstone nor a deletion
  // may have been sent by any of the three runs.
  EXPECT_TRUE(RequestsOf(TheLocalStack()->Requests(), "dynamodb", "UpdateItem").empty());
  EXPECT_TRUE(RequestsOf(TheLocalStack()->Requests(), "dynamodb", "DeleteItem").empty());
}

}  // namespace
}  // namespace brimhaven::testing
