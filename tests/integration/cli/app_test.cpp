// The application as a process: version, help, and parse errors before any AWS request.
#include <gtest/gtest.h>

#include <string>

#include "tests/integration/cli/cli_test_util.h"
#include "tests/support/local_stack.h"

namespace brimhaven::testing {
namespace {

// The expected line is joined from string literals at compile time, so BRIMHAVEN_TEST_REVISION has
// to be a quoted string.
TEST(AppTest, VersionFlagPrintsNameAndRevision) {
  ExpectVersionFlags(Brimhaven, "brimhaven version " BRIMHAVEN_TEST_REVISION "\n");
}

TEST(AppTest, HelpListsTheCommandsInTableOrder) {
  ProcessResult result = Brimhaven({"--help"});
  ASSERT_EQ(result.exit_code, 0);
  std::size_t last = 0;
  // Each command must appear further along than the one before. The three leading spaces pick out
  // the indented entry, and the space after "get" and "put" keeps "get " from matching
  // "get-versions".
  for (const char* command :
       {"get ", "get-versions", "get-encrypted", "put ", "revert", "update", "create", "copy"}) {
    std::size_t at = result.out.find(std::string("   ") + command);
    ASSERT_NE(at, std::string::npos) << command << "\n" << result.out;
    EXPECT_GT(at, last) << command;
    last = at;
  }
  ProcessResult command_help = Brimhaven({"help", "get"});
  EXPECT_EQ(command_help.exit_code, 0);
  EXPECT_NE(command_help.out.find("brimhaven get [command options] secretName"), std::string::npos)
      << command_help.out;
  EXPECT_NE(command_help.out.find("[$BRIMHAVEN_ROLE_ARN]"), std::string::npos);
}

// Each case pairs arguments with the text that stderr must end with, so usage output may come
// before it. The cases cover an unknown flag, a value that is not a number and an unknown command.
TEST(AppTest, ParseErrorsEndWithTheStartingLineAndMakeNoRequest) {
  ExpectParseErrorsMakeNoRequest(
      Brimhaven, {
                     {{"get-versions", "x", "--class", "2"},
                      "Error starting app: flag provided but not defined: -class\n"},
                     {{"get", "x", "--version", "ten"},
                      "Error starting app: invalid value \"ten\" for flag -version: parse error\n"},
                     {{"nosuch"}, "Error starting app: command \"nosuch\" is not defined\n"},
                 });
}

}  // namespace
}  // namespace brimhaven::testing
