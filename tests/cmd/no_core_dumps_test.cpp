// The programs' start-up makes the process non-dumpable; checked in a child so that this test
// process keeps its own setting.
#include "cmd/common/no_core_dumps.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cmd/common/program.h"

namespace brimhaven::cli {
namespace {

TEST(NoCoreDumpsTest, StartProgramLeavesTheProcessNonDumpable) {
  ASSERT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1) << "a test process starts dumpable";
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    StartProgram();
    ::_exit(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace brimhaven::cli
