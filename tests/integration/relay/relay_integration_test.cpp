// brimhaven-admin relay end to end: main-table stream -> relay -> topic -> queue -> listeners,
// against tools/local-aws. Each test has an environment of its own, and the stack's built-in
// publisher is switched off: every broadcast seen here came through the relay.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <memory>
#include <set>

#include "tests/integration/admin/admin_test_util.h"
#include "tests/integration/agent/agent_client.h"
#include "tests/integration/cli/cli_test_util.h"
#include "tests/support/local_stack.h"
#include "tests/support/test_util.h"

namespace brimhaven::testing {
namespace {

// Starts the relay and watch commands as child processes, changes secrets through the command-line
// helpers, and judges the result by what the children print, which requests the local stack
// recorded and what an agent answers. Running keeps the lines it has read, so a wait can match
// output that arrived during an earlier one. Within a test every StartRelay uses the same
// checkpoint path, so a second relay can carry on from the first. A watch has to be polling before
// the writes whose lines it is expected to print.
std::string AdminPath() { return (BinaryDir() / "cmd/brimhaven-admin/brimhaven-admin").string(); }

// A long-running brimhaven-admin command whose stdout and stderr are read as one, line by line.
class Running {
 public:
  explicit Running(const std::vector<std::string>& args) {
    // With exec the shell is replaced by the command, so the pid held by process_ is the command's
    // own and signals reach it rather than a waiting shell.
    std::string command = "exec";
    // Single quotes keep spaces and other shell characters literal; an argument must therefore not
    // contain a single quote itself.
    for (const std::string& arg : args) command += " '" + arg + "'";
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/bin/sh", "-c", command + " 2>&1"});
  }
  // Lines until one contains `text` (kept in lines()); false when output ends or time runs out.
  bool WaitFor(const std::string& text,
               std::chrono::milliseconds patience = std::chrono::seconds(30)) {
    // Lines read while waiting for another text are searched first, so callers may wait for texts
    // in a different order from the one in which they were printed.
    for (const auto& line : lines_) {
      if (line.find(text) != std::string::npos) return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
      // Reading in slices of 200 ms lets the loop look at the deadline and at the child's end even
      // when nothing is printed.
      auto line = process_->ReadLine(std::chrono::milliseconds(200));
      if (!line) {
        // The end is polled, without blocking, only when no line came, so output left behind by a
        // finished child is still handed out first. The code is kept because Signal() can no
        // longer collect it later.
        if (auto code = process_->Wait(std::chrono::milliseconds(0))) {
          exit_ = *code;
          return false;
        }
        continue;
      }
      lines_.push_back(*line);
      if (line->find(text) != std::string::npos) return true;
    }
    return false;
  }
  const std::vector<std::string>& lines() const { return lines_; }
  ChildProcess& process() { return *process_; }
  // Sends `sig` and waits for the end; the exit status (or -signal). A child that has ended
  // already is not signalled: its pid is no longer its own.
  int Signal(int sig) {
    // exit_ is still -1 here unless a WaitFor saw the child end.
    if (process_->pid() <= 0) return exit_;
    process_->Signal(sig);
    return process_->Terminate(std::chrono::seconds(20));
  }

 private:
  std::unique_ptr<ChildProcess> process_;
  std::vector<std::string> lines_;
  int exit_ = -1;
};

class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stack broadcasts the writes of the environments it makes; here the relay under test
    // must be the only publisher.
    TheLocalStack()->Admin("PUT", "/_local/broadcasts", {{"enabled", false}});
    env_ = NewEnvironment("relay", kAllTables);
    // The commands started by the helpers below carry no environment argument; this variable names
    // it for them.
    scoped_ = std::make_unique<ScopedEnv>("BRIMHAVEN_ENVIRONMENT", env_);
    checkpoint_ = dir_.path() / "relay.json";
  }
  // The stack is shared with other tests, so its own publisher is switched on again; gtest runs
  // this even when an ASSERT ended the test body early.
  void TearDown() override {
    TheLocalStack()->Admin("PUT", "/_local/broadcasts", {{"enabled", true}});
  }
  std::unique_ptr<Running> StartRelay() {
    auto relay = std::make_unique<Running>(
        std::vector<std::string>{AdminPath(), "relay", "--checkpoint", checkpoint_.string()});
    // EXPECT, not ASSERT: a fatal assertion returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(relay->WaitFor("relay: arn:aws:dynamodb:")) << "no start line";
    return relay;
  }
  // `watch` prints "<name> <updated_at>" for every broadcast; started before the writes.
  std::unique_ptr<Running> StartWatch() {
    // Cleared first, so that a ReceiveMessage recorded before this watch started cannot pass for
    // its first poll.
    TheLocalStack()->ClearRequests();
    auto watch = std::make_unique<Running>(std::vector<std::string>{AdminPath(), "watch"});
    EXPECT_TRUE(Eventually([] {
      return !RequestsOf(TheLocalStack()->Requests(), "sqs", "ReceiveMessage").empty();
    })) << "watch never polled";
    return watch;
  }
  // A failed ASSERT here leaves only this helper; the calling test goes on with the failure
  // recorded.
  void Tool(const std::vector<std::string>& args) {
    auto result = Brimhaven(args);
    ASSERT_EQ(result.exit_code, 0) << result.err;
  }
  // Relies on get-versions listing the newest version first. The line is compared with the
  // updated_at that watch prints; without a newline, substr keeps the whole output.
  std::string Newest(const std::string& name) {
    auto listed = Brimhaven({"get-versions", name});
    return listed.out.substr(0, listed.out.find('\n'));
  }
  std::string Table() const { return "brimhaven-" + env_; }

  std::string env_;
  std::unique_ptr<ScopedEnv> scoped_;
  TempDir dir_;
  std::filesystem::path checkpoint_;
};

TEST_F(RelayTest, ARotationAndADeleteReachARunningAgentThroughTheRelay) {
  Tool({"create", "relay/db", "v1"});
  auto relay = StartRelay();
  Agent agent;
  ASSERT_FALSE(agent.url().empty());
  EXPECT_EQ(agent.Get("/v1/secrets/relay/db").body, "v1");

  // v1 was served just before, so v2 and then 404 can only come from changes made while the agent
  // was running.
  Tool({"update", "relay/db", "v2"});
  EXPECT_TRUE(Eventually([&] { return agent.Get("/v1/secrets/relay/db").body == "v2"; }));
  auto deleted = BrimhavenAdmin({"delete", "relay/db"});
  ASSERT_EQ(deleted.exit_code, 0) << deleted.err;
  EXPECT_TRUE(Eventually([&] { return agent.Get("/v1/secrets/relay/db").status == 404; }));

  EXPECT_EQ(relay->Signal(SIGTERM), 0);
  struct stat st {};
  ASSERT_EQ(::stat(checkpoint_.c_str(), &st), 0);
  // The mask drops the file type bits: a regular file's 0100600 becomes 0600, readable and
  // writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The child has ended, but WaitFor still reads the lines it left in the pipe.
  EXPECT_TRUE(relay->WaitFor("messages published")) << "no figures line at the stop";
}

TEST_F(RelayTest, ARelayKilledAndStartedAgainPublishesEveryChangeMadeWhileItWasDown) {
  auto watch = StartWatch();
  auto relay = StartRelay();
  Tool({"create", "relay/a", "1"});
  ASSERT_TRUE(watch->WaitFor("relay/a " + Newest("relay/a")));
  // SIGKILL gives the relay no chance to save anything on the way out, so the restart depends on
  // what it had written to the checkpoint while running.
  EXPECT_EQ(relay->Signal(SIGKILL), -SIGKILL);

  // More than one shard's worth, so that the restart crosses a rollover.
  std::set<std::string> expected;
  for (int i = 0; i < 30; ++i) {
    const std::string name = "relay/down-" + std::to_string(i);
    Tool({"create", name, "x"});
    expected.insert(name + " " + Newest(name));
  }
  Tool({"update", "relay/a", "2"});
  // The name was already announced at version 1. The new updated_at makes this a different line,
  // so the one watch printed earlier cannot satisfy the wait.
  expected.insert("relay/a " + Newest("relay/a"));

  relay = StartRelay();
  // The set holds 31 lines in string order, with down-10 before down-2, not in order of writing;
  // WaitFor copes because it looks back. A change published twice passes too: the test asks for at
  // least once.
  for (const std::string& line : expected) EXPECT_TRUE(watch->WaitFor(line)) << line;
  EXPECT_EQ(relay->Signal(SIGTERM), 0);
  EXPECT_EQ(watch->Signal(SIGTERM), 0);
}

TEST_F(RelayTest, ThrottledReadsAndAnExpiredIteratorDelayButLoseNothing) {
  auto watch = StartWatch();
  auto relay = StartRelay();
  TheLocalStack()->Admin("POST", "/_local/faults",
                         {{"service", "dynamodb"},
                          {"operation", "GetRecords"},
                          {"kind", "error"},
                          {"code", "ExpiredIteratorException"},
                          {"count", 1}});
  // Together with the expired iterator this makes seven GetRecords calls fail, hence the longer
  // patience of 60 s below.
  TheLocalStack()->InjectFault("dynamodb", "GetRecords", 6, "throttle");
  Tool({"create", "relay/slow", "1"});
  EXPECT_TRUE(watch->WaitFor("relay/slow " + Newest("relay/slow"), std::chrono::seconds(60)));
  const auto faults = TheLocalStack()->Admin("GET", "/_local/faults");
  // An empty list means the injected faults were used up; otherwise the test could pass without
  // having met them.
  EXPECT_TRUE(faults.empty()) << faults.dump();
  EXPECT_EQ(relay->Signal(SIGTERM), 0);
  EXPECT_EQ(watch->Signal(SIGTERM), 0);
}

TEST_F(RelayTest, RecordsTrimmedWhileTheRelayWasStoppedAreReportedAndReset) {
  auto relay = StartRelay();
  Tool({"create", "relay/t", "1"});
  // The first change must be published before the stop, so that the relay has read from the stream
  // before its records are trimmed.
  EXPECT_TRUE(Eventually([&] {
    for (const auto& r : RequestsOf(TheLocalStack()->Requests(), "sns", "Publish")) {
      if (r["params"]["Message"].get<std::string>().find("relay/t") != std::string::npos) {
        return true;
      }
    }
    return false;
  }));
  EXPECT_EQ(relay->Signal(SIGTERM), 0);
  Tool({"update", "relay/t", "2"});
  TheLocalStack()->Admin("POST", "/_local/streams", {{"trim", Table()}});
  // Publishes of the first relay must not count in the search for the reset below.
  TheLocalStack()->ClearRequests();

  relay = StartRelay();
  EXPECT_TRUE(relay->WaitFor("were trimmed before they were read"));
  EXPECT_TRUE(Eventually([&] {
    for (const auto& r : RequestsOf(TheLocalStack()->Requests(), "sns", "Publish")) {
      auto message = nlohmann::json::parse(r["params"]["Message"].get<std::string>());
      // The message uses DynamoDB's attribute form, {"Reset": {"S": "trimmed"}}. Ordinary change
      // messages have no Reset, and contains() keeps operator[] from adding one.
      if (message.contains("Reset") && message["Reset"]["S"] == "trimmed") return true;
    }
    return false;
  }));
  EXPECT_EQ(relay->Signal(SIGTERM), 0);
}

TEST_F(RelayTest, CheckBroadcastPassesThroughTheRelayAndFailsClearlyWithoutIt) {
  // With the stack's publisher off and no relay, nobody can broadcast the probe. Two seconds keep
  // the expected wait short, and the checks that passed before it are still printed.
  auto without = BrimhavenAdmin({"check", "--broadcast", "--timeout", "2"});
  EXPECT_EQ(without.exit_code, 1);
  EXPECT_EQ(without.out, "tables: ok\nkms: ok\n");
  EXPECT_NE(without.err.find("broadcast: no broadcast of brimhaven-probe/broadcast version "),
            std::string::npos)
      << without.err;

  auto relay = StartRelay();
  // Leaves the first check's requests out of the queue counts below.
  TheLocalStack()->ClearRequests();
  auto with = BrimhavenAdmin({"check", "--broadcast"});
  EXPECT_EQ(with.exit_code, 0) << with.err;
  // rfind with position 0 tests for a prefix; what follows the parenthesis is left open.
  EXPECT_EQ(with.out.rfind("tables: ok\nkms: ok\nbroadcast: ok (", 0), 0u) << with.out;
  // Its queue and the probe's version are its own: the queue is gone again.
  const auto requests = TheLocalStack()->Requests();
  EXPECT_EQ(RequestsOf(requests, "sqs", "CreateQueue").size(), 1u);
  EXPECT_EQ(RequestsOf(requests, "sqs", "DeleteQueue").size(), 1u);
  EXPECT_EQ(relay->Signal(SIGTERM), 0);
}

TEST_F(RelayTest, RefusesAnEnvironmentWhoseTableHasNoStream) {
  // Only these two tables are asked for, without the streams that kAllTables gives the other
  // tests. The relay has to give up by itself, since the helper returns a finished result.
  const std::string bare = NewEnvironment("relay-bare", {"namespaces", "audit"});
  auto result = BrimhavenAdmin({"relay", "-e", bare, "--checkpoint", checkpoint_.string()});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("brimhaven-" + bare), std::string::npos) << result.err;
}

}  // namespace
}  // namespace brimhaven::testing
