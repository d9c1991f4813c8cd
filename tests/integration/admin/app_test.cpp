// The admin program as a process: version, help, and parse errors before any AWS request.
#include <gtest/gtest.h>

#include <string>

#include "tests/integration/admin/admin_test_util.h"
#include "tests/support/local_stack.h"

namespace brimhaven::testing {
namespace {

// BRIMHAVEN_TEST_REVISION is joined to the expected text at compile time as a string literal, so
// the program and this test must be built with the same revision.
TEST(AdminAppTest, VersionFlagPrintsNameAndRevision) {
  ExpectVersionFlags(BrimhavenAdmin, "brimhaven-admin version " BRIMHAVEN_TEST_REVISION "\n");
}

TEST(AdminAppTest, HelpListsTheCommandsAndTheGlobalFlags) {
  // The first element spells out the vector type so that the braced lists after it convert to the
  // same type. The last one is empty: a run without arguments must print the help and exit 0 as
  // well.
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
  // Help for a single command must repeat the global flags, and next to them the environment
  // variables in their bracketed form. The text that was looked for is streamed, so a failure
  // names the flag.
  for (const char* global :
       {"--role-arn ARN", "[$BRIMHAVEN_ROLE_ARN]", "--profile profile", "[$BRIMHAVEN_AWS_PROFILE]",
        "--environment environment", "[$BRIMHAVEN_ENVIRONMENT]", "--proxy-url URL",
        "[$BRIMHAVEN_PROXY_URL]", "--pop LABEL", "[$BRIMHAVEN_POP]"}) {
    EXPECT_NE(command_help.out.find(global), std::string::npos) << global;
  }
}

// Flags come back with one dash in the message: "--class" is reported as "-class". "get" is
// refused just like the invented "nosuch".
TEST(AdminAppTest, ParseErrorsEndWithTheStartingLineAndMakeNoRequest) {
  ExpectParseErrorsMakeNoRequest(
      BrimhavenAdmin, {
                          {{"delete", "x", "--class", "2"},
                           "Error starting app: flag provided but not defined: -class\n"},
                          {{"nosuch"}, "Error starting app: command \"nosuch\" is not defined\n"},
                          {{"get", "x"}, "Error starting app: command \"get\" is not defined\n"},
                      });
}

}  // namespace
}  // namespace brimhaven::testing
