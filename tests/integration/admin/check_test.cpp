// "check" end to end: both checks run and each failure is one line on stderr.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/integration/admin/admin_test_util.h"
#include "tests/support/local_stack.h"

namespace brimhaven::testing {
namespace {

// Runs the check command against environments built with chosen tables missing or with a disabled
// key. The expectations rest on two streams: a check that passes writes its line to standard
// output, one that fails writes to standard error. Service messages end in text the tests do not
// fix, so failures are compared by prefix and by number of lines. The passing case also reads the
// stack's request log to see which requests were made.
bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

// Counts newline characters, so a last line without one would not be counted.
std::size_t Lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(AdminCheckTest, PassesOnEmptyTablesWithAUsableKey) {
  const std::string env = NewEnvironment("check-ok", kAllTables);
  // Comes after the environment is built, so that the counts below hold the check's own requests;
  // the tables outlive the reset.
  TheLocalStack()->Reset();
  ProcessResult result = BrimhavenAdmin({"check", "-e", env});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "tables: ok\nkms: ok\n");
  EXPECT_EQ(result.err, "");

  auto scans = RequestsOf(TheLocalStack()->Requests(), "dynamodb", "Scan");
  // One scan per table, in the order main, namespaces, audit, which the indexes below rely on.
  ASSERT_EQ(scans.size(), 3u);
  EXPECT_EQ(scans[1]["params"]["TableName"], "brimhaven-" + env + "_namespaces");
  EXPECT_EQ(scans[2]["params"]["Limit"], 1);
  auto generated = RequestsOf(TheLocalStack()->Requests(), "kms", "GenerateDataKey");
  ASSERT_EQ(generated.size(), 1u);
  EXPECT_EQ(generated[0]["params"]["KeyId"], "alias/brimhaven-local");
  EXPECT_EQ(generated[0]["params"]["EncryptionContext"]["operation"], "status_check");
  // The key is tried in both directions: one data key is generated and one decryption follows.
  EXPECT_EQ(RequestsOf(TheLocalStack()->Requests(), "kms", "Decrypt").size(), 1u);
}

TEST(AdminCheckTest, EachFailureIsOneLineAndTheKeyIsCheckedAfterFailedTables) {
  const std::string missingNamespaces = NewEnvironment("check-no-ns", {"main", "audit"});
  const std::string disabled =
      NewEnvironment("check-disabled", kAllTables, "alias/brimhaven-disabled");
  const std::string nothing = NewEnvironment("check-nothing", {}, "alias/brimhaven-disabled");
  const std::string scanError = "tables: Can't scan table brimhaven-" + missingNamespaces +
                                "_namespaces: ResourceNotFoundException: ";

  ProcessResult tables = BrimhavenAdmin({"check", "-e", missingNamespaces});
  EXPECT_EQ(tables.exit_code, 1);
  // The failed table gets no line here, while the key's line shows that the run went on after that
  // failure.
  EXPECT_EQ(tables.out, "kms: ok\n");
  EXPECT_TRUE(StartsWith(tables.err, scanError)) << tables.err;
  EXPECT_EQ(Lines(tables.err), 1u) << tables.err;

  ProcessResult key = BrimhavenAdmin({"check", "-e", disabled});
  EXPECT_EQ(key.exit_code, 1);
  EXPECT_EQ(key.out, "tables: ok\n");
  EXPECT_TRUE(StartsWith(key.err, "kms: DisabledException: ")) << key.err;
  EXPECT_EQ(Lines(key.err), 1u) << key.err;

  ProcessResult both = BrimhavenAdmin({"check", "-e", nothing});
  EXPECT_EQ(both.exit_code, 1);
  EXPECT_EQ(both.out, "");
  // The main table is scanned first, so its name, without a suffix, is the one reported; the other
  // two missing tables add no lines.
  EXPECT_TRUE(StartsWith(
      both.err, "tables: Can't scan table brimhaven-" + nothing + ": ResourceNotFoundException: "))
      << both.err;
  // The leading newline requires the key's failure to start a line of its own, after the tables'
  // failure.
  EXPECT_NE(both.err.find("\nkms: DisabledException: "), std::string::npos) << both.err;
  EXPECT_EQ(Lines(both.err), 2u) << both.err;
}

}  // namespace
}  // namespace brimhaven::testing
