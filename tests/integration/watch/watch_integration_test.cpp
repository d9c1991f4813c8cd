// brimhaven-admin watch against tools/local-aws: updates made with the brimhaven tool are
// broadcast by the stack, printed by watch, and reloaded through the listening cache.

#include <gtest/gtest.h>

#include <signal.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/support/local_stack.h"
#include "tests/support/process.h"
#include "tests/support/test_util.h"

namespace brimhaven {
namespace {

using nlohmann::json;
using testing::Eventually;
using testing::TheLocalStack;

// The brimhaven tool runs as the stack's second user, so that the request record tells its
// requests from those of watch.
constexpr const char* kWriterKey = "AKIDLOCALOTHER";

std::string Admin() {
  return (testing::BinaryDir() / "cmd/brimhaven-admin/brimhaven-admin").string();
}

// Asks the stack again on every call, so it can be polled inside Eventually. The order of the
// record is kept, which callers rely on when they take the first or last entry.
std::vector<json> Recorded(const std::string& service, const std::string& operation) {
  std::vector<json> out;
  for (const auto& r : TheLocalStack()->Requests()) {
    if (r["service"] == service && r["operation"] == operation) out.push_back(r);
  }
  return out;
}

// Main-table reads of `name` made by watch.
int WatchQueries(const std::string& name) {
  int n = 0;
  for (const auto& r : Recorded("dynamodb", "Query")) {
    // The whole condition adds 0 or 1. Queries on other tables, or made with the writer's key,
    // leave the count unchanged.
    n += r["accessKeyId"] != kWriterKey && r["params"]["TableName"] == "brimhaven-local" &&
         r["params"]["ExpressionAttributeValues"][":name"]["S"] == name;
  }
  return n;
}

void Write(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {(testing::BinaryDir() / "cmd/brimhaven-cli/brimhaven").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  testing::ProcessOptions options;
  options.env["AWS_ACCESS_KEY_ID"] = kWriterKey;
  options.env["AWS_SECRET_ACCESS_KEY"] = "local-other-secret";
  auto result = testing::RunProcess(argv, options);
  // ASSERT_EQ returns only from this helper, which must therefore be void; the calling test is
  // marked failed but runs on.
  ASSERT_EQ(result.exit_code, 0) << result.err;
}

// Starts watch and waits until its queue is subscribed to the topic.
std::unique_ptr<testing::ChildProcess> StartWatch(std::vector<std::string> args) {
  TheLocalStack()->Reset();
  args.insert(args.begin(), {Admin(), "watch"});
  auto watch = std::make_unique<testing::ChildProcess>(args);
  // A topic delivers only to queues already subscribed, so an update written earlier would never
  // be printed and the test would wait for a line in vain.
  EXPECT_TRUE(Eventually([] { return !Recorded("sns", "Subscribe").empty(); }));
  return watch;
}

std::string NextLine(testing::ChildProcess& watch) {
  auto line = watch.ReadLine(std::chrono::seconds(30));
  EXPECT_TRUE(line.has_value()) << "watch printed nothing";
  // With no line the failure is already recorded, and the empty string lets the caller's
  // comparison fail too instead of reading an empty optional.
  return line.value_or("");
}

TEST(WatchTest, PrintsUpdatesAndReloadsWatchedNamesThroughTheCache) {
  // Both secrets are created before watch subscribes, so nothing broadcast for them counts towards
  // the three updates it waits for.
  Write({"create", "watch/a", "one"});
  Write({"create", "watch/b", "one"});
  // The count covers updates, not printed lines: two rounds on watch/a and one update of watch/b
  // make 3, although five lines are printed.
  auto watch = StartWatch({"--count", "3", "watch/a"});
  // Waiting for the first read fixes the baseline at 1, from which the loop expects 1 + round.
  EXPECT_TRUE(Eventually([] { return WatchQueries("watch/a") == 1; })) << "the read at start";

  for (int round = 1; round <= 2; ++round) {
    Write({"update", "watch/a", "v" + std::to_string(round)});
    std::string update = NextLine(*watch);
    // The prefix is 8 characters long, which is where substr(8) below cuts. Stopping here on a
    // mismatch keeps substr from throwing on a shorter line.
    ASSERT_EQ(update.rfind("watch/a ", 0), 0u) << update;
    EXPECT_EQ(NextLine(*watch), "watch/a reloaded " + update.substr(8)) << "the record read again";
    // The reloaded line has been read by now, so the table read behind it is already on record and
    // needs no waiting.
    EXPECT_EQ(WatchQueries("watch/a"), 1 + round) << "one table read per update";
  }
  Write({"update", "watch/b", "v2"});
  EXPECT_EQ(NextLine(*watch).rfind("watch/b ", 0), 0u);
  EXPECT_EQ(WatchQueries("watch/b"), 0) << "names not watched are only printed";

  EXPECT_EQ(watch->Wait(std::chrono::seconds(10)), 0) << "--count 3 ends it by itself";
  ASSERT_EQ(Recorded("sqs", "DeleteQueue").size(), 1u);
}

TEST(WatchTest, ANameHoldingControlBytesIsPrintedEscapedOnOneLine) {
  auto watch = StartWatch({"--count", "1"});
  // Printed raw, the newline would start a second line that looks like an update of fake/b, and
  // the escape sequence would reach the terminal.
  const json name = "watch/a\nfake/b 1\x1b]0;title\x07";
  // Publishing straight to the topic needs no stored secret of this name. The printed line is made
  // from the message's Name and UpdatedAt.
  TheLocalStack()->Admin(
      "POST", "/_local/publish",
      {{"topicArn", "arn:aws:sns:us-west-2:000000000000:brimhaven-local"},
       {"message", json{{"Name", {{"S", name}}}, {"UpdatedAt", {{"S", "1700000000"}}}}.dump()}});
  EXPECT_EQ(NextLine(*watch), "watch/a\\nfake/b 1\\x1b]0;title\\x07 1700000000");
  EXPECT_EQ(watch->Wait(std::chrono::seconds(10)), 0);
}

TEST(WatchTest, ASignalStopsItAndDeletesTheQueue) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    // Without --count watch runs until it is stopped. StartWatch also resets the record, so each
    // signal is checked against exactly one deletion.
    auto watch = StartWatch({});
    watch->Signal(sig);
    EXPECT_EQ(watch->Terminate(std::chrono::seconds(10)), 0) << sig;
    auto deleted = Recorded("sqs", "DeleteQueue");
    ASSERT_EQ(deleted.size(), 1u) << sig;
    // The URL is compared with the one in GetQueueAttributes because a CreateQueue request carries
    // only the queue's name.
    EXPECT_EQ(deleted[0]["params"]["QueueUrl"],
              Recorded("sqs", "GetQueueAttributes")[0]["params"]["QueueUrl"]);
  }
}

TEST(WatchTest, AQueueWhoseSubscriptionFailsIsDeleted) {
  TheLocalStack()->Reset();
  // Ten faults are meant to outlast the retries, so that the subscription fails for good after the
  // queue has been created.
  TheLocalStack()->InjectFault("sns", "Subscribe", 10, "500");
  auto result = testing::RunProcess({Admin(), "watch"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("error subscribing to SQS: "), std::string::npos) << result.err;
  auto created = Recorded("sqs", "CreateQueue");
  auto deleted = Recorded("sqs", "DeleteQueue");
  ASSERT_EQ(created.size(), 1u);
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0]["params"]["QueueUrl"],
            Recorded("sqs", "GetQueueAttributes").back()["params"]["QueueUrl"]);
}

// Starts `script` under bash with the admin program as $0 and waits until watch has subscribed.
std::unique_ptr<testing::ChildProcess> StartScript(const std::string& script) {
  TheLocalStack()->Reset();
  auto child = std::make_unique<testing::ChildProcess>(
      std::vector<std::string>{"/bin/bash", "-c", script, Admin()});
  EXPECT_TRUE(Eventually([] { return !Recorded("sns", "Subscribe").empty(); }));
  return child;
}

TEST(WatchTest, AReaderThatGoesAwayEndsItNormallyWithItsQueueDeleted) {
  Write({"create", "watch/pipe", "one"});
  // PIPESTATUS[0] is the exit status of watch; a plain $? would give that of head. The echo runs
  // only after both have ended.
  auto pipeline = StartScript(R"("$0" watch | head -1; echo "watch ended with ${PIPESTATUS[0]}")");
  Write({"update", "watch/pipe", "two"});
  EXPECT_EQ(NextLine(*pipeline).rfind("watch/pipe ", 0), 0u);
  // head is gone now; the next line watch writes finds no reader.
  Write({"update", "watch/pipe", "three"});
  EXPECT_EQ(NextLine(*pipeline), "watch ended with 0");
  EXPECT_EQ(pipeline->Wait(std::chrono::seconds(10)), 0);
  EXPECT_EQ(Recorded("sqs", "DeleteQueue").size(), 1u);
}

TEST(WatchTest, FailingPollsAreLoggedOneLineEachAndMetricsAreSent) {
  testing::TempDir dir;
  const std::string errors = (dir.path() / "stderr").string();
  Write({"create", "watch/logged", "one"});
  // Metrics left from before must go, or the secret.get.success looked for at the end could belong
  // to another process.
  TheLocalStack()->ClearMetrics();
  // One-second polls, so that the faults meet the next poll at once.
  auto watch = StartScript(R"(exec "$0" watch --poll-wait 1 watch/logged 2>")" + errors + "\"");
  // This read at the start is the one whose success metric is expected once watch has ended.
  EXPECT_TRUE(Eventually([] { return WatchQueries("watch/logged") == 1; }));
  // The code, message and status given here come back in the logged line checked below, and a
  // count of 2 fails exactly two polls.
  TheLocalStack()->Admin("POST", "/_local/faults",
                         {{"service", "sqs"},
                          {"operation", "ReceiveMessage"},
                          {"count", 2},
                          {"kind", "error"},
                          {"code", "AccessDenied"},
                          {"status", 403},
                          {"message", "denied by the test"}});
  EXPECT_TRUE(Eventually([] {
    // A used-up rule may be gone from the list or still be there with nothing remaining; both mean
    // that the two failures were served.
    auto faults = TheLocalStack()->Admin("GET", "/_local/faults");
    return faults.empty() || faults[0]["remaining"] == 0;
  }));
  // The second failure's line is written after its answer came back: wait for it (a third
  // line would be an extra one, which the count below catches), then stop.
  const auto lines_logged = [&errors] {
    std::vector<std::string> lines;
    std::istringstream in(testing::ReadFileOrDie(errors));
    // getline also returns a last line that has no newline yet, so two lines here may include an
    // unfinished one. The file is read again after watch has ended.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  EXPECT_TRUE(Eventually([&] { return lines_logged().size() >= 2; }));
  // The script's exec puts watch in the place of bash, so the signal reaches watch itself and the
  // exit status is its own.
  EXPECT_EQ(watch->Terminate(std::chrono::seconds(10)), 0);

  const std::vector<std::string> lines = lines_logged();
  ASSERT_EQ(lines.size(), 2u) << testing::ReadFileOrDie(errors);
  for (const auto& line : lines) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // and whatever follows the status code is left open.
    EXPECT_EQ(line.rfind("ERROR Failed to listen for secret update. err: AccessDenied: denied by "
                         "the test, status code: 403",
                         0),
              0u)
        << line;
  }
  EXPECT_TRUE(Eventually([] {
    for (const auto& datum : TheLocalStack()->Metrics()) {
      if (datum["metricName"] == "secret.get.success") return true;
    }
    return false;
  })) << "the reads' metrics are sent when watch ends";
}

}  // namespace
}  // namespace brimhaven
