// The admin program as a process: version, help, and parse errors before any AWS request.
#include <gtest/gtest.h>

#include <string>

#include "tests/integration/admin/admin_test_util.h"
#include "tests/support/local_stack.h"

namespace brimhaven::testing {
namespace {

// Runs the admin program with arguments it must answer without the tables' help, and compares exit
// code, standard output and standard error. Where a test claims that nothing was sent, the local
// stack's request log is the evidence: it is reset before the runs and must still be empty after
// them. The version and parse-error tests hand BrimhavenAdmin to shared helpers as the way to
// start the program.
TEST(AdminAppTest, VersionFlagPrintsNameAndRevision) {
  ExpectVersionFlags(BrimhavenAdmin, "brimhaven-admin version " BRIMHAVEN_TEST_REVISION "\n");
}

TEST(AdminAppTest, HelpListsTheCommandsAndTheGlobalFlags) {
  // The last, empty list is a run without arguments, which must print the help and succeed too.
  for (const auto& args : {std::vector<std::string>{"--help"}, {"-h"}, {"help"}, {}}) {
    ProcessResult result = BrimhavenAdmin(args);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.out.find("brimhaven-admin - "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("   delete "), std::string::npos) << result.out;
  }
  ProcessResult command_help = BrimhavenAdmin({"help", "delete"});
  EXPECT_EQ(command_help.exit_code, 0);
  EXPECT_NE(command_help.out.find("brimhaven-admin delete [command options] secretName"),
            std::string::npos)
      << command_help.out;
  // The help of a single command must also show the global flags, each with its placeholder and
  // the environment variable that can replace it.
  for (const char* global :
       {"--role-arn ARN", "[$BRIMHAVEN_ROLE_ARN]", "--profile profile", "[$BRIMHAVEN_AWS_PROFILE]",
        "--environment environment", "[$BRIMHAVEN_ENVIRONMENT]", "--proxy-url URL",
        "[$BRIMHAVEN_PROXY_URL]", "--pop LABEL", "[$BRIMHAVEN_POP]"}) {
    EXPECT_NE(command_help.out.find(global), std::string::npos) << global;
  }
}

TEST(AdminAppTest, ParseErrorsEndWithTheStartingLineAndMakeNoRequest) {
  // The message names the flag with one dash although it was given with two: --class is reported
  // as -class.
  ExpectParseErrorsMakeNoRequest(
      BrimhavenAdmin, {
                          {{"delete", "x", "--class", "2"},
                           "Error starting app: flag provided but not defined: -class\n"},
                          {{"nosuch"}, "Error starting app: command \"nosuch\" is not defined\n"},
                          {{"get", "x"}, "Error starting app: command \"get\" is not defined\n"},
                      });
}

// The tool ignores these flags; here a careless `delete -t other-table` must not act on the
// environment's tables, so each is refused with one line before any request, wherever it stands.
TEST(AdminAppTest, DeprecatedTableAndInventoryFlagsAreRefusedBeforeAnyRequest) {
  // The rows vary how the flag is written: short or long, before or after the secret name, joined
  // by an equals sign, and with an empty value, which still counts as given.
  const struct {
    std::vector<std::string> args;
    const char* flag;
  } cases[] = {
      {{"delete", "-t", "brimhaven-local", "shared/db-password"}, "table-name"},
      {{"delete", "shared/db-password", "--table-name=x"}, "table-name"},
      {{"create-tables", "--table-name", ""}, "table-name"},
      {{"list", "--inventory-role", "arn:aws:iam::1:role/r"}, "inventory-role"},
      {{"check", "--inventory-url", "https://inventory.example"}, "inventory-url"},
  };
  // Reset once, before the loop, so that the check after it covers the runs of every row.
  TheLocalStack()->Reset();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ProcessResult result = BrimhavenAdmin(c.args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    // The expected line uses the long name even when the flag was given as -t.
    EXPECT_EQ(result.err, std::string("The --") + c.flag +
                              " flag is not accepted by brimhaven-admin: the tables, key and "
                              "inventory come from --environment\n");
  }
  EXPECT_TRUE(TheLocalStack()->Requests().empty());
}

}  // namespace
}  // namespace brimhaven::testing
