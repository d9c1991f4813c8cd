// "create-tables" end to end: the tables as DynamoDB describes them afterwards, and refusals.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/integration/admin/admin_test_util.h"
#include "tests/support/local_stack.h"
#include "tests/support/test_util.h"

namespace brimhaven::testing {
namespace {

using Strings = std::vector<std::string>;

// Starts each test from a reset stack, so that CreateTable counts exclude the requests of earlier
// tests and a page limit set in one test does not reach the next.
class CreateTablesTest : public ::testing::Test {
 protected:
  void SetUp() override { TheLocalStack()->Reset(); }
};

// Flattens a key schema for comparison, keeping its order: an element with AttributeName "name"
// and KeyType "HASH" becomes "name:HASH".
Strings KeySchema(const nlohmann::json& schema) {
  Strings keys;
  for (const auto& k : schema)
    keys.push_back(k["AttributeName"].get<std::string>() + ":" + k["KeyType"].get<std::string>());
  return keys;
}

TEST_F(CreateTablesTest, CreatesTheThreeTablesOfAnEnvironmentWithoutTables) {
  const std::string env = NewEnvironment("create", {});
  const std::string main = "brimhaven-" + env;
  // One table name per ListTables page: every existence check walks all pages.
  SetPageLimits({{"ListTables", 1}});

  ProcessResult result = BrimhavenAdmin({"create-tables", "-e", env});
  // Stops here on failure, since everything below describes tables that this run must have
  // created.
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "Created table " + main + "\nCreated table " + main +
                            "_namespaces\nCreated table " + main + "_audit\n");
  EXPECT_EQ(result.err, "") << "no progress display when stderr is not a terminal";
  // Three checks that each read a single page would make three requests, so a higher count shows
  // that later pages were read.
  EXPECT_GT(RequestsOf(TheLocalStack()->Requests(), "dynamodb", "ListTables").size(), 3u);

  nlohmann::json tables = DescribeTables({main, main + "_namespaces", main + "_audit"});
  // Guards the indexing below: the answers are read by position, in the order the names were
  // passed.
  ASSERT_EQ(tables.size(), 3u);
  for (const auto& table : tables) {
    SCOPED_TRACE(table["TableName"].get<std::string>());
    EXPECT_EQ(table["TableStatus"], "ACTIVE");
    EXPECT_EQ(table["ProvisionedThroughput"]["ReadCapacityUnits"], 1);
    EXPECT_EQ(table["ProvisionedThroughput"]["WriteCapacityUnits"], 1);
  }
  const nlohmann::json& mainTable = tables[0];
  EXPECT_EQ(KeySchema(mainTable["KeySchema"]), (Strings{"name:HASH"}));
  ASSERT_EQ(mainTable["GlobalSecondaryIndexes"].size(), 1u);
  const nlohmann::json& mainIndex = mainTable["GlobalSecondaryIndexes"][0];
  EXPECT_EQ(mainIndex["IndexName"], "namespace_name");
  EXPECT_EQ(KeySchema(mainIndex["KeySchema"]), (Strings{"namespace:HASH", "name:RANGE"}));
  EXPECT_EQ(mainIndex["Projection"]["ProjectionType"], "ALL");
  // Compares the whole object, so another view type or an additional field fails. The other two
  // tables must have no stream at all.
  EXPECT_EQ(mainTable["StreamSpecification"],
            nlohmann::json({{"StreamEnabled", true}, {"StreamViewType", "NEW_AND_OLD_IMAGES"}}));

  const nlohmann::json& namespaces = tables[1];
  EXPECT_EQ(KeySchema(namespaces["KeySchema"]), (Strings{"namespace:HASH"}));
  EXPECT_FALSE(namespaces.contains("GlobalSecondaryIndexes"));
  EXPECT_FALSE(namespaces.contains("StreamSpecification"));

  const nlohmann::json& audit = tables[2];
  // With updated_at as the range key, each version of a secret has an audit entry of its own; the
  // main table, keyed by name alone, holds one item per secret.
  EXPECT_EQ(KeySchema(audit["KeySchema"]), (Strings{"name:HASH", "updated_at:RANGE"}));
  ASSERT_EQ(audit["GlobalSecondaryIndexes"].size(), 1u);
  const nlohmann::json& auditIndex = audit["GlobalSecondaryIndexes"][0];
  EXPECT_EQ(auditIndex["IndexName"], "namespace_name");
  EXPECT_EQ(KeySchema(auditIndex["KeySchema"]), (Strings{"namespace:HASH", "name:RANGE"}));
  // This index carries the key attributes and updated_at, whereas the main table's index of the
  // same name carries every attribute.
  EXPECT_EQ(auditIndex["Projection"],
            nlohmann::json({{"ProjectionType", "INCLUDE"}, {"NonKeyAttributes", {"updated_at"}}}));
  EXPECT_FALSE(audit.contains("StreamSpecification"));

  // The new tables serve the health check at once.
  ProcessResult check = BrimhavenAdmin({"check", "-e", env});
  EXPECT_EQ(check.exit_code, 0) << check.err;

  // A second run refuses, naming the main table, and creates nothing.
  TheLocalStack()->Reset();
  ProcessResult again = BrimhavenAdmin({"create-tables", "-e", env});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "Table " + main + " already exists\n");
  // The reset dropped the first run's three CreateTable requests from the log but left the tables
  // in place, so anything found here would come from the second run.
  EXPECT_TRUE(RequestsOf(TheLocalStack()->Requests(), "dynamodb", "CreateTable").empty());
}

TEST_F(CreateTablesTest, AnExistingAuditTableAloneIsNamedAndNothingIsCreated) {
  const std::string env = NewEnvironment("audit-only", {"audit"});
  SetPageLimits({{"ListTables", 2}});
  ProcessResult result = BrimhavenAdmin({"create-tables", "--environment", env});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Table brimhaven-" + env + "_audit already exists\n");
  // The audit table is the last to be created, so a run that checked each name just before
  // creating it would already have made the other two. An empty list shows that the names are
  // checked first.
  EXPECT_TRUE(RequestsOf(TheLocalStack()->Requests(), "dynamodb", "CreateTable").empty());
}

TEST_F(CreateTablesTest, MissingFinishesAnInterruptedCreationAndNamesWhatWasThere) {
  const std::string env = NewEnvironment("missing", {"audit"});
  const std::string main = "brimhaven-" + env;
  ProcessResult result = BrimhavenAdmin({"create-tables", "--missing", "-e", env});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // The lines keep the order main, namespaces, audit, whether a table was created or was already
  // there.
  EXPECT_EQ(result.out, "Created table " + main + "\nCreated table " + main +
                            "_namespaces\nTable " + main + "_audit already exists\n");
  // Two requests for three tables: the existing audit table is not attempted.
  EXPECT_EQ(RequestsOf(TheLocalStack()->Requests(), "dynamodb", "CreateTable").size(), 2u);
  nlohmann::json tables = DescribeTables({main, main + "_namespaces", main + "_audit"});
  ASSERT_EQ(tables.size(), 3u);
  for (const auto& table : tables) EXPECT_EQ(table["TableStatus"], "ACTIVE") << table;

  // Once all three are there it creates nothing and still succeeds.
  TheLocalStack()->Reset();
  ProcessResult again = BrimhavenAdmin({"create-tables", "--missing", "-e", env});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, "Table " + main + " already exists\nTable " + main +
                           "_namespaces already exists\nTable " + main + "_audit already exists\n");
  EXPECT_TRUE(RequestsOf(TheLocalStack()->Requests(), "dynamodb", "CreateTable").empty());
}

// A delete in an environment without tables names the missing table and how to create it
// (the listings' case is in list_test.cpp).
TEST_F(CreateTablesTest, ADeleteWithoutTablesNamesTheMissingTable) {
  const std::string env = NewEnvironment("no-tables", {});
  ProcessResult result = BrimhavenAdmin({"delete", "team/x", "-e", env});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("table brimhaven-" + env +
                            " not found (brimhaven-admin create-tables creates the "
                            "environment's tables): ResourceNotFoundException"),
            std::string::npos)
      << result.err;
  // The first newline must also be the last character. For empty text both sides would be npos,
  // since size() - 1 wraps around, so this relies on the expectation before it having found the
  // message.
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << result.err;
}

TEST_F(CreateTablesTest, AServiceErrorIsReportedOnOneLine) {
  const std::string env = NewEnvironment("create-fails", {});
  // Every attempt of the first CreateTable fails.
  TheLocalStack()->InjectFault("dynamodb", "CreateTable", 3, "500");
  ProcessResult result = BrimhavenAdmin({"create-tables", "-e", env});
  EXPECT_EQ(result.exit_code, 1);
  // The failure hits the first table, so no "Created table" line may have been printed.
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.rfind("InternalServerError: ", 0), 0u) << result.err;
  EXPECT_NE(result.err.find(", status code: 500, request id: "), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << result.err;
}

// Runs create-tables with standard error on a pseudo-terminal: the wait shows one line that is
// rewritten in place and erased at the end; standard output keeps the created tables.
TEST_F(CreateTablesTest, ATerminalSeesTheWaitOnOneLine) {
  const std::string env = NewEnvironment("create-tty", {});
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int out_pipe[2];
  ASSERT_EQ(::pipe(out_pipe), 0);
  // Built before the fork, so that the child has no string to allocate between fork and exec.
  const std::string tool = (BinaryDir() / "cmd" / "brimhaven-admin" / "brimhaven-admin").string();
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child leaves the test's session, puts the pipe on descriptor 1 and the terminal on 2, and
  // becomes the tool. It reaches _exit only if exec fails; that skips the test program's exit
  // handlers and shows up below as status 127.
  if (pid == 0) {
    ::setsid();
    ::dup2(out_pipe[1], 1);
    ::dup2(slave, 2);
    ::close(master);
    ::close(slave);
    ::close(out_pipe[0]);
    ::execl(tool.c_str(), tool.c_str(), "create-tables", "-e", env.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(slave);
  ::close(out_pipe[1]);

  // Read both until the program is gone (the terminal then reads as EIO, the pipe as EOF).
  std::string out;
  std::string terminal;
  bool out_open = true;
  bool terminal_open = true;
  // Both streams are drained together, since a child blocked on one full buffer while the parent
  // read the other would never finish. The end can be seen because the parent has closed its own
  // copies of the terminal's slave side and the pipe's write end.
  while (out_open || terminal_open) {
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {master, POLLIN, 0}};
    // Thirty seconds with nothing to report on either descriptor, or a failing poll, ends the
    // reading.
    if (::poll(fds, 2, 30000) <= 0) break;
    char buf[512];
    // Tests for any event, not just POLLIN: a hang-up may come without data, and the read that
    // follows turns it into the end of the stream.
    if (out_open && fds[0].revents) {
      ssize_t n = ::read(out_pipe[0], buf, sizeof buf);
      if (n <= 0)
        out_open = false;
      else
        out.append(buf, static_cast<std::size_t>(n));
    }
    // A closed terminal makes read return -1 rather than 0, so both count as the end.
    if (terminal_open && fds[1].revents) {
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0)
        terminal_open = false;
      else
        terminal.append(buf, static_cast<std::size_t>(n));
    }
  }
  int status = 0;
  // Reaps the child after its output has been read, so that it is not left waiting for room to
  // write.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(master);
  ::close(out_pipe[0]);

  // An exit status has a meaning only after a normal exit, not after a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << terminal;
  const std::string main = "brimhaven-" + env;
  // Standard output holds the same three lines as a run without a terminal, free of control
  // sequences.
  EXPECT_EQ(out, "Created table " + main + "\nCreated table " + main +
                     "_namespaces\nCreated table " + main + "_audit\n");
  // The carriage return goes back to the first column and the escape sequence clears from there to
  // the end of the line, so each new text replaces the last.
  EXPECT_EQ(terminal.rfind("\r\033[KWaiting for the tables: ", 0), 0u) << terminal;
  EXPECT_NE(terminal.find("3 of 3 active"), std::string::npos) << terminal;
  EXPECT_EQ(terminal.find('\n'), std::string::npos) << "one line, rewritten: " << terminal;
  // With fewer than four characters the subtraction below would wrap around and substr would
  // throw.
  ASSERT_GE(terminal.size(), 4u);
  // The four characters are the carriage return, the escape, the bracket and the K: the last write
  // clears the line and puts nothing in its place.
  EXPECT_EQ(terminal.substr(terminal.size() - 4), "\r\033[K") << "erased at the end";
}

}  // namespace
}  // namespace brimhaven::testing
