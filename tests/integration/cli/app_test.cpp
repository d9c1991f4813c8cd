// The application as a process: version, help, and parse errors before any AWS request.
#include <gtest/gtest.h>

#include <string>

#include "tests/integration/cli/cli_test_util.h"
#include "tests/support/local_stack.h"

namespace brimhaven::testing {
namespace {

TEST(AppTest, VersionFlagPrintsNameAndRevision) {
  for (const char* flag : {"--version", "-v"}) {
    ProcessResult result = Brimhaven({flag});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "brimhaven version " BRIMHAVEN_TEST_REVISION "\n");
    EXPECT_EQ(result.err, "");
  }
}

TEST(AppTest, HelpListsTheCommandsInTableOrder) {
  ProcessResult result = Brimhaven({"--help"});
  ASSERT_EQ(result.exit_code, 0);
  std::size_t last = 0;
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

TEST(AppTest, ParseErrorsEndWithTheStartingLineAndMakeNoRequest) {
  TheLocalStack()->Reset();
  const struct {
    std::vector<std::string> args;
    std::string last_line;
  } cases[] = {
      {{"get-versions", "x", "--class", "2"},
       "Error starting app: flag provided but not defined: -class\n"},
      {{"get", "x", "--version", "ten"},
       "Error starting app: invalid value \"ten\" for flag -version: parse error\n"},
      {{"nosuch"}, "Error starting app: command \"nosuch\" is not defined\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ProcessResult result = Brimhaven(c.args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    ASSERT_GE(result.err.size(), c.last_line.size());
    EXPECT_EQ(result.err.substr(result.err.size() - c.last_line.size()), c.last_line) << result.err;
  }
  EXPECT_TRUE(TheLocalStack()->Requests().empty());
}

}  // namespace
}  // namespace brimhaven::testing
