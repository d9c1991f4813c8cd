// brimhaven exec against tools/local-aws.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/support/local_stack.h"
#include "tests/support/process.h"
#include "tests/support/test_util.h"

namespace brimhaven {
namespace {

using nlohmann::json;
using testing::TheLocalStack;

// Writes go as the stack's second user, so that the record tells them from exec's requests.
constexpr const char* kWriterKey = "AKIDLOCALOTHER";

std::string Tool() { return (testing::BinaryDir() / "cmd/brimhaven-cli/brimhaven").string(); }

// Counts the requests in the stack's record since its last Reset, leaving out those signed with
// the writer's key. A test that expects an exact number therefore resets after its own Write calls
// or relies on that key being skipped.
std::size_t Recorded(const std::string& service, const std::string& operation) {
  std::size_t n = 0;
  for (const auto& r : TheLocalStack()->Requests()) {
    // The whole condition is a bool, so a matching request adds 1 and another adds 0.
    n += r["service"] == service && r["operation"] == operation && r["accessKeyId"] != kWriterKey;
  }
  return n;
}

// Runs the tool to completion as the second user, so the secret is stored when this returns.
// ASSERT_EQ needs a void function and leaves only this one: after a failed write the test is
// marked failed but carries on.
void Write(const std::vector<std::string>& args, const std::string& input = "") {
  std::vector<std::string> argv = {Tool()};
  argv.insert(argv.end(), args.begin(), args.end());
  testing::ProcessOptions options;
  options.env["AWS_ACCESS_KEY_ID"] = kWriterKey;
  options.env["AWS_SECRET_ACCESS_KEY"] = "local-other-secret";
  options.stdin_data = input;
  auto result = testing::RunProcess(argv, options);
  ASSERT_EQ(result.exit_code, 0) << result.err;
}

// Takes the arguments by value because it puts the tool's path and "exec" in front of them;
// callers pass only what follows "brimhaven exec".
std::vector<std::string> Exec(std::vector<std::string> args) {
  args.insert(args.begin(), {Tool(), "exec"});
  return args;
}

// Blocks until the child prints a line, for at most 60 seconds. The tests also use it to wait for
// a start: once the line is there, the command is running with the values it shows. Without a line
// the failure is recorded and an empty string returned, since ASSERT cannot be used in a function
// that returns a value.
std::string Line(testing::ChildProcess& child) {
  auto line = child.ReadLine(std::chrono::seconds(60));
  EXPECT_TRUE(line.has_value()) << "the command printed nothing";
  return line.value_or("");
}

TEST(ExecTest, TheCommandGetsTheSecretsAndBecomesTheProcess) {
  Write({"create", "exec/db/user", "alice"});
  // The space, the quotes and the final newline must reach the variable unchanged, which the
  // comparison of the output below checks byte for byte.
  Write({"create", "exec/db/password", "pa ss=\"word\"\n"});
  TheLocalStack()->Reset();
  testing::ProcessOptions options;
  options.env["KEPT"] = "kept";
  // DB_USER is already set in the environment, so the run shows that a binding replaces an
  // inherited variable, while KEPT shows that the others pass through.
  options.env["DB_USER"] = "replaced";
  auto result = testing::RunProcess(
      Exec({"--env", "DB_USER=exec/db/user", "--env", "DB_PASSWORD=exec/db/password", "--", "sh",
            "-c", "printf '%s|%s|%s' \"$DB_USER\" \"$DB_PASSWORD\" \"$KEPT\"; exit 7"}),
      options);
  EXPECT_EQ(result.exit_code, 7) << result.err;
  EXPECT_EQ(result.out, "alice|pa ss=\"word\"\n|kept");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(Recorded("sqs", "CreateQueue"), 0u) << "no listening without --restart";
  EXPECT_EQ(Recorded("kms", "Decrypt"), 2u);

  // The command takes the process's place: its pid, its signals.
  testing::ChildProcess child(
      Exec({"--env", "U=exec/db/user", "--", "sh", "-c", "echo $$; exec sleep 60"}));
  // The shell prints its own pid. It equals the pid the test started only if exec replaced itself
  // with the command instead of forking.
  EXPECT_EQ(Line(child), std::to_string(child.pid()));
  child.Signal(SIGTERM);
  // A negative status means death by that signal. With --restart exec stays as the parent, and the
  // same signal gives 128 + SIGTERM instead.
  EXPECT_EQ(child.Wait(std::chrono::seconds(10)), -SIGTERM);
}

TEST(ExecTest, TheCommandStartsWithoutWaitingForTheInventoryAndTheReportStillArrives) {
  Write({"create", "exec/reported", "r"});
  TheLocalStack()->Reset();
  // A slow inventory (8 s were measured; 4 s keep the test short and still far from the moment
  // the test looks): the command must not wait for it.
  TheLocalStack()->SetInventoryAnswer(200, "{}", 4000);
  // The command tells its children (none: the process that sends the report is not one of them)
  // and stays until the test ends it.
  testing::ChildProcess exec(
      Exec({"--env", "V=exec/reported", "--", "sh", "-c",
            "read kids < /proc/$$/task/$$/children; echo \"$V|$kids\"; exec sleep 60"}));
  // "read" is built into the shell, so reading the list adds no child to it. Nothing after the bar
  // means that the kernel lists no children for this process.
  EXPECT_EQ(Line(exec), "r|");
  // Fetches the record anew on each call, because the entry changes: its status is null while the
  // stack holds back the answer and 200 afterwards. Returns null JSON when no report has arrived.
  auto heartbeat = [] {
    for (const auto& r : TheLocalStack()->Requests()) {
      if (r["service"] == "inventory") return r;
    }
    return json();
  };
  // The report arrives after the command started, and the inventory answers it later still.
  ASSERT_TRUE(testing::Eventually([&] { return !heartbeat().is_null(); }));
  // This look must fall within the 4 s delay; after it the status would be set.
  EXPECT_TRUE(heartbeat()["status"].is_null()) << "the command started before the answer";
  EXPECT_TRUE(testing::Eventually([&] { return heartbeat()["status"] == 200; }))
      << "the sender waits for the answer";
  const json reports = TheLocalStack()->Heartbeats();
  ASSERT_EQ(reports.size(), 1u);
  // The recorded body is a string that itself holds JSON, hence the second parse.
  const json body = json::parse(reports[0]["body"].get<std::string>());
  ASSERT_EQ(body["secrets"].size(), 1u);
  EXPECT_EQ(body["secrets"][0]["name"], "exec/reported");
  EXPECT_EQ(body["service"], "brimhaven-cli");
  // The metrics went before the command started.
  EXPECT_GE(Recorded("monitoring", "PutMetricData"), 1u);
  exec.Signal(SIGTERM);
  EXPECT_EQ(exec.Wait(std::chrono::seconds(10)), -SIGTERM);

  // Nor does the sender hold the command's output open: a reader sees its end with the command's.
  auto answered = [] {
    std::size_t n = 0;
    for (const auto& r : TheLocalStack()->Requests())
      n += r["service"] == "inventory" && r["status"] == 200;
    return n;
  };
  auto piped = testing::RunProcess(Exec({"--env", "V=exec/reported", "--", "echo", "done"}));
  EXPECT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_EQ(piped.out, "done\n");
  // The one answer counted is that of the first exec, as nothing was reset in between. Had this
  // run lasted until its own report was answered, the count would be 2.
  EXPECT_EQ(answered(), 1u) << "the second report is still on its way";
}

TEST(ExecTest, AnythingThatCannotBeReadOrRunIsOneLineAndTheCommandDoesNotStart) {
  Write({"create", "exec/ok", "fine"});
  // The length 3 is needed because a plain literal would end at the NUL and give "a". The value
  // goes through standard input since a program argument cannot contain a NUL.
  Write({"create", "exec/nul", "-"}, std::string("a\0b", 3));
  testing::TempDir dir;
  // The command would create this file, so its absence proves that the command never ran. All
  // cases share it: one that did start the command would make the later ones fail too.
  const std::string marker = (dir.path() / "started").string();
  const std::vector<std::string> command = {"--", "touch", marker};
  static const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"--env", "A=exec/missing"}, 1, "Secret 'exec/missing' not found.\n"},
      {{"--env", "A=exec/ok", "--env", "B=exec/nul"},
       1,
       "Secret 'exec/nul' holds a NUL byte, which the environment variable B cannot carry\n"},
      {{"--env", "A=exec/nul", "--restart"},
       1,
       "Secret 'exec/nul' holds a NUL byte, which the environment variable A cannot carry\n"},
      {{"--env", "1A=exec/ok"},
       1,
       "--env \"1A=exec/ok\": \"1A\" is not a variable name (letters, digits and _, not starting "
       "with a digit)\n"},
      {{"--env", "A"},
       1,
       "--env \"A\": expected VAR=NAME (the variable, then the secret's name)\n"},
      {{"--env", "A=exec/ok", "--env", "A=exec/ok"}, 1, "--env: the variable A is given twice\n"},
      {{}, 1, "exec needs at least one --env VAR=NAME, or --prefix PREFIX\n"},
  };
  // Each case becomes its options followed by "-- touch MARKER", so only the options can be the
  // reason for the failure.
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), command.begin(), command.end());
    auto result = testing::RunProcess(Exec(args));
    EXPECT_EQ(result.exit_code, c.status) << c.err;
    EXPECT_EQ(result.err, c.err);
    EXPECT_FALSE(std::filesystem::exists(marker)) << c.err;
  }
  auto missing = testing::RunProcess(Exec({"--env", "A=exec/ok"}));
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err,
            "Missing command: brimhaven exec --env VAR=NAME [--env ...] -- COMMAND [ARG...]\n");
  // 127 is the status a shell gives for a command it cannot find.
  auto notFound = testing::RunProcess(Exec({"--env", "A=exec/ok", "--", "no-such-command-x"}));
  EXPECT_EQ(notFound.exit_code, 127);
  EXPECT_EQ(notFound.err, "brimhaven exec: no-such-command-x: command not found\n");

  // --restart deletes the queue it made before it gives up.
  TheLocalStack()->Reset();
  // The command "true" would end with 0, so the 1 comes from exec itself. One CreateQueue shows
  // that the queue existed before the read failed.
  auto restart = testing::RunProcess(Exec({"--env", "A=exec/missing", "--restart", "--", "true"}));
  EXPECT_EQ(restart.exit_code, 1);
  EXPECT_EQ(Recorded("sqs", "CreateQueue"), 1u);
  EXPECT_EQ(Recorded("sqs", "DeleteQueue"), 1u);
}

TEST(ExecTest, WithRestartAnUpdateStartsTheCommandAgainWithTheNewValue) {
  Write({"create", "exec/rotating", "v1"});
  Write({"create", "exec/steady", "s"});
  TheLocalStack()->Reset();
  testing::ChildProcess exec(
      Exec({"--env", "V=exec/rotating", "--env", "S=exec/steady", "--restart", "--", "sh", "-c",
            "echo \"$$ $V $S\"; exec sleep 60"}));
  // The line has the form "PID V S": from "4321 v1 s" the part from the first space on is " v1 s"
  // and the part before it is the pid.
  const std::string first = Line(exec);
  EXPECT_EQ(first.substr(first.find(' ')), " v1 s");
  // One subscription serves both secrets.
  EXPECT_EQ(Recorded("sns", "Subscribe"), 1u);

  Write({"update", "exec/rotating", "v2"});
  const std::string second = Line(exec);
  EXPECT_EQ(second.substr(second.find(' ')), " v2 s");
  EXPECT_NE(second.substr(0, second.find(' ')), first.substr(0, first.find(' '))) << "a new child";
  const pid_t old = std::stoi(first.substr(0, first.find(' ')));
  // Signal 0 delivers nothing and only asks whether the pid exists. A dead child that exec had not
  // yet waited for would still count as existing, so this also checks that it was reaped.
  EXPECT_NE(::kill(old, 0), 0) << "the old child is gone";

  // A signal goes to the child, and exec ends with the child's status, its queue deleted.
  exec.Signal(SIGTERM);
  // Here exec exits normally with the shell's convention for a signalled child, 128 + 15 = 143.
  EXPECT_EQ(exec.Wait(std::chrono::seconds(20)), 128 + SIGTERM);
  EXPECT_EQ(Recorded("sqs", "DeleteQueue"), 1u);
}

TEST(ExecTest, WithRestartAChildThatEndsOnItsOwnEndsExecWithItsStatus) {
  Write({"create", "exec/once", "v1"});
  auto result = testing::RunProcess(
      Exec({"--env", "V=exec/once", "--restart", "--", "sh", "-c", "echo \"$V\"; exit 5"}));
  // Only a changed secret leads to another start; a child that ends by itself is not run again, so
  // "v1" appears once.
  EXPECT_EQ(result.exit_code, 5) << result.err;
  EXPECT_EQ(result.out, "v1\n");
}

TEST(ExecTest, WithRestartAChildThatIgnoresSIGTERMIsKilled) {
  Write({"create", "exec/stubborn", "v1"});
  testing::ChildProcess exec(Exec({"--env", "V=exec/stubborn", "--restart", "--", "sh", "-c",
                                   "trap '' TERM; echo \"$$ $V\"; while :; do sleep 0.2; done"}));
  const std::string first = Line(exec);
  // Taken before the update is written, so the measured time covers the write, the notice to exec
  // and the wait for the old child.
  const auto start = std::chrono::steady_clock::now();
  Write({"update", "exec/stubborn", "v2"});
  const std::string second = Line(exec);
  EXPECT_EQ(second.substr(second.find(' ')), " v2");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(9))
      << "SIGKILL only after the grace";
  // SIGKILL cannot be caught or passed on, so exec dies without ending its child. The child
  // ignores SIGTERM and would loop on, which is why it is killed by the pid from its own line.
  exec.Signal(SIGKILL);
  exec.Wait(std::chrono::seconds(5));
  ::kill(std::stoi(second.substr(0, second.find(' '))), SIGKILL);
}

TEST(ExecTest, WithPrefixEverySecretUnderItIsSetAndAnExplicitBindingWins) {
  Write({"create", "exec-prefix/app/db-password", "pw"});
  Write({"create", "exec-prefix/app/api.key", "from-prefix"});
  Write({"create", "exec-prefix/other", "explicit"});
  // The variable's name comes from what follows the prefix: "db-password" becomes DB_PASSWORD and
  // "api.key" becomes API_KEY. The second collides with the explicit --env, whose value must win.
  auto result = testing::RunProcess(
      Exec({"--prefix", "exec-prefix/app/", "--env", "API_KEY=exec-prefix/other", "--", "sh", "-c",
            "printf '%s|%s' \"$DB_PASSWORD\" \"$API_KEY\""}));
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "pw|explicit");

  auto empty = testing::RunProcess(Exec({"--prefix", "exec-prefix/none/", "--", "true"}));
  EXPECT_EQ(empty.exit_code, 1);
  EXPECT_EQ(empty.err, "No secrets under the prefix 'exec-prefix/none/'\n");
}

TEST(ExecTest, WithPrefixAndRestartAnUpdateAndANewNameStartTheCommandAgain) {
  Write({"create", "exec-watch/app/token", "t1"});
  testing::ChildProcess exec(Exec({"--prefix", "exec-watch/app/", "--restart", "--", "sh", "-c",
                                   "echo \"$TOKEN|$ADDED\"; exec sleep 60"}));
  // ADDED is empty as no such secret exists yet. Each write below waits for the line of the start
  // before it, so every line can be matched to one write.
  EXPECT_EQ(Line(exec), "t1|");
  Write({"update", "exec-watch/app/token", "t2"});
  EXPECT_EQ(Line(exec), "t2|");
  Write({"create", "exec-watch/app/added", "new"});
  EXPECT_EQ(Line(exec), "t2|new") << "a name created under the prefix is picked up";
  Write({"update", "exec-watch/app/added", "newer"});
  EXPECT_EQ(Line(exec), "t2|newer") << "and watched from then on";
  exec.Signal(SIGTERM);
  EXPECT_EQ(exec.Wait(std::chrono::seconds(20)), 128 + SIGTERM);
}

TEST(ExecTest, WithRestartAReadThatFailsAfterAnUpdateIsTriedAgainUntilItWorks) {
  Write({"create", "exec/flaky", "v1"});
  testing::TempDir dir;
  const std::string errFile = (dir.path() / "stderr").string();
  std::vector<std::string> argv =
      Exec({"--env", "V=exec/flaky", "--restart", "--", "sh", "-c", "echo \"$V\"; exec sleep 60"});
  // The shell becomes exec with its standard error in a file.
  argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>" + errFile});
  // The wrapper's $0 is the tool's path and "$@" its arguments, passed on unsplit. Its inner exec
  // keeps the pid, so the SIGTERM below reaches the tool and not a shell around it.
  testing::ChildProcess exec(argv);
  // The first read must be over before the fault is set, or it would use up the failures meant for
  // the read after the update.
  EXPECT_EQ(Line(exec), "v1");
  // Every attempt of exec's next read fails (the client's retries included), not the writer's.
  TheLocalStack()->Admin("POST", "/_local/faults",
                         {{"service", "dynamodb"},
                          {"operation", "Query"},
                          {"accessKeyId", "AKIDLOCALUSER"},
                          {"count", 3},
                          {"kind", "500"}});
  Write({"update", "exec/flaky", "v2"});
  EXPECT_EQ(Line(exec), "v2") << "the read was tried again";
  exec.Signal(SIGTERM);
  exec.Wait(std::chrono::seconds(20));
  // Read only after the process has ended, when everything it wrote is in the file.
  const std::string err = testing::ReadFileOrDie(errFile);
  EXPECT_NE(err.find("brimhaven exec: sh keeps running with the values it has: "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("(reading again in 1s)"), std::string::npos) << err;
}

}  // namespace
}  // namespace brimhaven
