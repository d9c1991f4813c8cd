// brimhaven-agent against tools/local-aws: what it answers, what it sends to AWS (the request
// record), how its cache follows the stack's broadcasts, and how it stops.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "tests/integration/agent/agent_client.h"
#include "tests/support/local_stack.h"
#include "tests/support/process.h"
#include "tests/support/test_util.h"

namespace brimhaven {
namespace {

using nlohmann::json;
using testing::Agent;
using testing::Eventually;
using testing::TheLocalStack;

// The brimhaven tool writes as the stack's second user, so that the record tells its requests
// from the agent's.
constexpr const char* kWriterKey = "AKIDLOCALOTHER";

// Keeps the record's order and drops the writer's requests, so a count made from the result covers
// the agent alone. Without that filter the tool's own calls would be mixed into the agent's.
std::vector<json> Recorded(const std::string& service, const std::string& operation) {
  std::vector<json> out;
  for (const auto& r : TheLocalStack()->Requests()) {
    if (r["service"] == service && r["operation"] == operation && r["accessKeyId"] != kWriterKey) {
      out.push_back(r);
    }
  }
  return out;
}

// The agent's main-table reads of `name`.
int Queries(const std::string& name) {
  // Adds the truth value of the two comparisons, so a query counts as one only when both the table
  // and the bound :name match. A query on another table, or for another secret, adds nothing.
  int n = 0;
  for (const auto& r : Recorded("dynamodb", "Query")) {
    n += r["params"]["TableName"] == "brimhaven-local" &&
         r["params"]["ExpressionAttributeValues"][":name"]["S"] == name;
  }
  return n;
}

// Runs the command-line tool to its end under the writer's credentials. The access key set here is
// the one Recorded leaves out; with the agent's key, every count of requests would include the
// tool's.
testing::ProcessResult Tool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {(testing::BinaryDir() / "cmd/brimhaven-cli/brimhaven").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  testing::ProcessOptions options;
  options.env["AWS_ACCESS_KEY_ID"] = kWriterKey;
  options.env["AWS_SECRET_ACCESS_KEY"] = "local-other-secret";
  return testing::RunProcess(argv, options);
}

// The assertion needs a function returning void, and it ends only this helper: a failed write
// marks the test as failed, but the calling test goes on.
void Write(const std::vector<std::string>& args) {
  auto result = Tool(args);
  ASSERT_EQ(result.exit_code, 0) << result.err;
}

// The version the tool lists first (the newest).
std::string NewestVersion(const std::string& name) {
  // Takes the text before the first newline, so the result depends on when it is called: to get
  // the version of a first value, call it before the next update. Output with no newline comes
  // back whole.
  auto listed = Tool({"get-versions", name});
  return listed.out.substr(0, listed.out.find('\n'));
}

// One Prometheus sample of the agent's /metrics.
std::string Metric(const Agent& agent, const std::string& sample) {
  const std::string text = agent.Get("/metrics").body;
  // The newline before and the space after pin the whole sample name, labels included, so a metric
  // whose name merely starts or ends with this one does not match.
  const std::size_t at = text.find("\n" + sample + " ");
  if (at == std::string::npos) return "<absent>";
  // Skips the newline, the sample and the space. With a one-letter sample found at 10, the letter
  // is at 11, the space at 12 and the value starts at 13, which is 10 + 1 + 2.
  const std::size_t start = at + sample.size() + 2;
  return text.substr(start, text.find('\n', start) - start);
}

// Starts an agent after a reset of the record, and waits until its queue is subscribed. Its polls
// wait a second unless `args` say otherwise, so that faults on them take effect at once.
std::unique_ptr<Agent> StartAgent(std::vector<std::string> args = {"--listen", "127.0.0.1:0",
                                                                   "--poll-wait", "1"}) {
  // The reset comes before the start so that the record holds the agent's start-up requests too.
  // Secrets survive it: tests create theirs first and read them through the agent afterwards.
  TheLocalStack()->Reset();
  auto agent = std::make_unique<Agent>(std::move(args));
  // These are EXPECT and not ASSERT because a function that returns a value cannot use ASSERT. The
  // test therefore continues with the agent it gets, even without a ready line.
  EXPECT_FALSE(agent->url().empty()) << "no ready line";
  // The constructor has returned after the ready line, so the subscription must already be in the
  // record. An agent that was ready earlier could cache a value and miss the broadcast that
  // replaces it.
  EXPECT_FALSE(Recorded("sns", "Subscribe").empty()) << "ready before listening for updates";
  return agent;
}

// Sends the chosen signal first and then collects the exit code with a limit of 20 seconds. Tests
// expect 0 when the queue was deleted and 1 when it had to be left behind.
int Stop(Agent& agent, int sig = SIGTERM) {
  agent.process().Signal(sig);
  return agent.process().Terminate(std::chrono::seconds(20));
}

TEST(AgentTest, AnswersOnlyDirectRequestsWithTheToken) {
  Write({"create", "agent/team/db", "first value"});
  // Must run between the two writes: after the update the first line of the listing would name the
  // second value's version, and the versioned read below would not test an old one.
  const std::string first = NewestVersion("agent/team/db");
  Write({"update", "agent/team/db", "second value"});
  auto agent = StartAgent();
  const std::string token = Agent::kToken;

  static const struct {
    std::string path;
    std::map<std::string, std::string> headers;
    std::string method;
    long status;
    std::string body;  // the plaintext, or the error's text
  } cases[] = {
      {"/v1/secrets/agent/team/db", {{"X-Brimhaven-Token", token}}, "GET", 200, "second value"},
      {"/v1/secrets/agent/team/db?version=" + first,
       {{"X-Brimhaven-Token", token}},
       "GET",
       200,
       "first value"},
      {"/v1/secrets/agent/team/db", {}, "GET", 401, "missing X-Brimhaven-Token header"},
      {"/v1/secrets/agent/team/db",
       {{"X-Brimhaven-Token", token + "x"}},
       "GET",
       403,
       "wrong X-Brimhaven-Token"},
      {"/v1/secrets/agent/team/db",
       {{"X-Brimhaven-Token", ""}},
       "GET",
       403,
       "wrong X-Brimhaven-Token"},
      {"/v1/secrets/agent/team/db",
       {{"X-Brimhaven-Token", token}, {"X-Forwarded-For", "127.0.0.1"}},
       "GET",
       403,
       "forwarded requests are refused: call the agent directly"},
      {"/v1/secrets/agent/team/db",
       {{"X-Brimhaven-Token", token}, {"Forwarded", "for=1.2.3.4"}},
       "GET",
       403,
       "forwarded requests are refused: call the agent directly"},
      {"/v1/secrets/agent/team/db",
       {{"X-Brimhaven-Token", token}, {"X-Real-IP", "1.2.3.4"}},
       "GET",
       403,
       "forwarded requests are refused: call the agent directly"},
      {"/v1/secrets/agent/team/db",
       {{"X-Brimhaven-Token", token}, {"X-Forwarded-Host", "agent.example"}},
       "GET",
       403,
       "forwarded requests are refused: call the agent directly"},
      {"/v1/secrets/agent/team/db",
       {{"X-Brimhaven-Token", token}, {"Via", "1.1 proxy"}},
       "GET",
       403,
       "forwarded requests are refused: call the agent directly"},
      {"/v1/secrets/agent/team/db",
       {{"X-Brimhaven-Token", token}, {"True-Client-IP", "1.2.3.4"}},
       "GET",
       403,
       "forwarded requests are refused: call the agent directly"},
      // Checked here: the table could not even be asked for such a name.
      {"/v1/secrets/agent/%FF%FEdb",
       {{"X-Brimhaven-Token", token}},
       "GET",
       400,
       "the secret name is not valid UTF-8"},
      {"/v1/secrets/agent%2Fteam%2Fdb", {{"X-Brimhaven-Token", token}}, "GET", 200, "second value"},
      // A NUL cannot end the name early, which would read another secret.
      {"/v1/secrets/agent/team/db%00x",
       {{"X-Brimhaven-Token", token}},
       "GET",
       404,
       "secret \"agent/team/db%00x\" not found"},
      {"/v1/secrets/agent/team/nothing",
       {{"X-Brimhaven-Token", token}},
       "GET",
       404,
       "secret \"agent/team/nothing\" not found"},
      {"/v1/secrets/agent/team/db?version=1234",
       {{"X-Brimhaven-Token", token}},
       "GET",
       404,
       "version 1234 of secret \"agent/team/db\" not found"},
      {"/v1/secrets/agent/team/db?version=abc",
       {{"X-Brimhaven-Token", token}},
       "GET",
       400,
       "version must be a positive number (an updated_at of get-versions)"},
      {"/v1/secrets/agent/team/db?version",
       {{"X-Brimhaven-Token", token}},
       "GET",
       400,
       "version must be a positive number (an updated_at of get-versions)"},
      {"/v1/secrets/agent/team/db?version=",
       {{"X-Brimhaven-Token", token}},
       "GET",
       400,
       "version must be a positive number (an updated_at of get-versions)"},
      {"/v1/secrets/agent/team/db?version=" + first + "&version=" + first,
       {{"X-Brimhaven-Token", token}},
       "GET",
       400,
       "version is given more than once"},
      {"/v1/secrets/", {{"X-Brimhaven-Token", token}}, "GET", 400, "missing secret name"},
      {"/v1/secrets/agent/team/db",
       {{"X-Brimhaven-Token", token}},
       "DELETE",
       405,
       "only GET is served"},
      {"/elsewhere", {{"X-Brimhaven-Token", token}}, "GET", 404, "no such endpoint"},
  };
  // Goes through Call and not Agent::Get, which adds the token by itself; each row has to control
  // its headers and its method completely.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto answer = testing::Call(agent->url(), c.path, c.headers, c.method);
    // An empty error means some HTTP answer arrived. Without one the status is 0 and the checks
    // below would only repeat the same failure.
    ASSERT_EQ(answer.error, "");
    EXPECT_EQ(answer.status, c.status) << answer.body;
    if (c.status == 200) {
      EXPECT_EQ(answer.body, c.body);
      // A successful answer is the bare plaintext and not JSON, so the checks of the error object
      // must be skipped for it.
      continue;
    }
    // With exceptions off, a body that is not JSON becomes a discarded value. It differs from the
    // expected object, so the row fails with the body printed and the loop goes on.
    auto body = json::parse(answer.body, nullptr, false);
    EXPECT_EQ(body, (json{{"error", c.body}})) << answer.body;
    // Both stored plaintexts contain the word "value" and none of the expected error texts does,
    // so finding it in an error would mean that a secret leaked into the message.
    EXPECT_EQ(answer.body.find("value"), std::string::npos) << "no secret in an error";
  }
  EXPECT_EQ(agent->Get("/healthz").status, 200);
  // Two rows with a wrong or empty token and six with a forwarding header make 8. The row without
  // a token is a 401 and is counted under that code.
  EXPECT_EQ(Metric(*agent, "brimhaven_agent_requests_total{code=\"403\"}"), "8");
  EXPECT_EQ(Stop(*agent), 0);
}

// Sends the bytes over a raw socket, as an HTTP client would refuse to build such requests or
// would correct them. Each one must still get a complete JSON error and raise the counter of its
// status.
TEST(AgentTest, MalformedRequestsGetTheDocumentedErrorAndAreCounted) {
  auto agent = StartAgent();
  static const struct {
    std::string request;
    std::string status;
  } cases[] = {
      // A space before the colon: the name is not X-Forwarded-For to a lookup by name, so it
      // would slip past the check of forwarded requests.
      {"GET /v1/secrets/x HTTP/1.1\r\nX-Forwarded-For : 1.2.3.4\r\nX-Brimhaven-Token: " +
           std::string(Agent::kToken) + "\r\n\r\n",
       "400"},
      {"GET /" + std::string(10000, 'a') + " HTTP/1.1\r\n\r\n", "414"},
      {"GET / HTTP/1.1\r\nX-Big: " + std::string(20000, 'b') + "\r\n\r\n", "431"},
      {"GET / HTTP/3.0\r\n\r\n", "505"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // A new connection for each case, because the agent closes the connection after answering a
    // request it cannot parse.
    testing::RawConnection connection(agent->url());
    ASSERT_TRUE(connection.Send(c.request));
    bool closed = false;
    const std::string answer = connection.ReadToEnd(std::chrono::seconds(10), &closed);
    // rfind with position 0 can match only at the start, so this checks that the answer begins
    // with the status line.
    EXPECT_EQ(answer.rfind("HTTP/1.1 " + c.status + " ", 0), 0u) << answer;
    // These errors arise before a request reaches an endpoint, yet they must carry the same
    // protective headers as any other answer.
    for (const char* header :
         {"\r\nContent-Type: application/json\r\n", "\r\nCache-Control: no-store\r\n",
          "\r\nX-Content-Type-Options: nosniff\r\n"}) {
      EXPECT_NE(answer.find(header), std::string::npos) << header;
    }
    // The body starts after the blank line, hence the 4 for its two line ends. The parse does not
    // throw on bad JSON, so the next check reports it.
    const auto body = json::parse(answer.substr(answer.find("\r\n\r\n") + 4), nullptr, false);
    EXPECT_TRUE(body.is_object() && body["error"].is_string()) << answer;
    EXPECT_TRUE(closed);
    // Each status occurs once in the table, so its counter must be exactly 1. Reading the metrics
    // is a request too, but it is answered 200 and does not disturb these codes.
    EXPECT_EQ(Metric(*agent, "brimhaven_agent_requests_total{code=\"" + c.status + "\"}"), "1");
  }
  EXPECT_EQ(Stop(*agent), 0);
}

TEST(AgentTest, SlowClientsWithoutTheTokenLockNobodyOut) {
  Write({"create", "agent/slow", "v1"});
  auto agent = StartAgent();
  // More connections than the old limit, each with half a request, never finished.
  std::vector<std::unique_ptr<testing::RawConnection>> slow;
  // Each request ends after a header line without the blank line that closes the headers, so the
  // agent has to keep waiting for more. All 300 connections stay open while the real read is made.
  for (int i = 0; i < 300; ++i) {
    slow.push_back(std::make_unique<testing::RawConnection>(agent->url()));
    ASSERT_TRUE(slow.back()->Send("GET /healthz HTTP/1.1\r\nHost: x\r\n"));
  }
  auto read = agent->Get("/v1/secrets/agent/slow");
  EXPECT_EQ(read.status, 200) << read.error;
  EXPECT_EQ(read.body, "v1");
  // Each is answered 408 and closed at the header deadline (5 seconds).
  for (auto& connection : slow) {
    bool closed = false;
    const std::string answer = connection->ReadToEnd(std::chrono::seconds(20), &closed);
    ASSERT_EQ(answer.rfind("HTTP/1.1 408 ", 0), 0u) << answer;
    ASSERT_TRUE(closed);
  }
  // One 408 for each connection: none was dropped without an answer and none was counted twice.
  EXPECT_EQ(Metric(*agent, "brimhaven_agent_requests_total{code=\"408\"}"), "300");
  EXPECT_EQ(Stop(*agent), 0);
}

// Expires the agent's credentials twice: once while it runs, to show that reads and polls recover,
// and once just before the stop, to show that the clean-up recovers too.
TEST(AgentTest, CredentialsTheServiceExpiresEarlyAreRenewedAndTheStopDeletesTheQueue) {
  Write({"create", "agent/renewed", "v1"});
  const std::string first = NewestVersion("agent/renewed");
  // With a role the agent works on temporary credentials, which are the kind the stack can expire
  // on request. The stack's answer lists the access keys it expired.
  auto agent = StartAgent(
      {"--listen", "127.0.0.1:0", "--role-arn", "arn:aws:iam::000000000000:role/agent-reader"});
  EXPECT_EQ(agent->Get("/v1/secrets/agent/renewed").body, "v1");
  auto expired = TheLocalStack()->Admin("POST", "/_local/expire-credentials", json::object());
  ASSERT_FALSE(expired["expired"].empty()) << expired.dump();

  // Reads that go to AWS, the polls and the update they bring all work on with new credentials.
  auto version = agent->Get("/v1/secrets/agent/renewed?version=" + first);
  EXPECT_EQ(version.status, 200) << version.body;
  // The new value reaches the cache only if the poll works again after the expiry, because the
  // plain read is otherwise answered with the cached v1.
  Write({"update", "agent/renewed", "v2"});
  EXPECT_TRUE(Eventually([&] { return agent->Get("/v1/secrets/agent/renewed").body == "v2"; }));
  EXPECT_EQ(agent->Get("/healthz").status, 200);
  EXPECT_EQ(Metric(*agent, "brimhaven_agent_listener_failures_total"), "0")
      << "the refused poll was renewed and sent again, not counted as a failure";
  // Looks for requests signed with an expired key that did not get a 200. Those the same key made
  // before its expiry were answered 200 and add nothing; with none refused, the renewal would not
  // have been tested.
  int refused = 0;
  for (const auto& r : TheLocalStack()->Requests()) {
    for (const auto& key : expired["expired"])
      refused += r["accessKeyId"] == key && r["status"] != 200;
  }
  EXPECT_GT(refused, 0) << "the expired credentials were refused at least once";
  // One role session from the start and at least one more after the expiry.
  EXPECT_GE(TheLocalStack()->Admin("GET", "/_local/assumed-roles").size(), 2u) << "renewed";

  // Expired again right before the signal, so that the requests of the stop itself meet dead
  // credentials and must renew them.
  TheLocalStack()->Admin("POST", "/_local/expire-credentials", json::object());
  EXPECT_EQ(Stop(*agent), 0) << "the queue is deleted with renewed credentials";
  auto deleted = Recorded("sqs", "DeleteQueue");
  ASSERT_FALSE(deleted.empty());
  // Looks at the last attempt, because an earlier DeleteQueue may be in the record as refused with
  // the expired credentials.
  EXPECT_EQ(deleted.back()["status"], 200);
}

TEST(AgentTest, AStopThatCannotDeleteTheQueueSaysSo) {
  TheLocalStack()->Reset();
  // Built directly and not by StartAgent, which has no way to ask for captured standard error.
  // That is also why the test resets the record itself.
  auto agent = std::make_unique<Agent>(std::vector<std::string>{"--listen", "127.0.0.1:0"}, true);
  ASSERT_FALSE(agent->url().empty());
  // The fault is persistent, so sending the request again cannot get past it and the queue really
  // stays.
  TheLocalStack()->Admin("POST", "/_local/faults",
                         {{"service", "sqs"},
                          {"operation", "DeleteQueue"},
                          {"kind", "error"},
                          {"code", "AccessDenied"},
                          {"status", 403},
                          {"persistent", true}});
  // The process still ends by itself, but the exit code tells a supervisor that something was left
  // behind.
  EXPECT_EQ(Stop(*agent), 1);
  const std::string err = agent->ErrText();
  EXPECT_NE(err.find("stopping the update listener: the update queue could not be deleted and "
                     "stays in SQS until it is deleted by hand: "),
            std::string::npos)
      << err;
  // A persistent fault is not used up by requests, so it has to be lifted here to keep it from
  // reaching later tests on the shared stack.
  TheLocalStack()->ClearFaults();
}

TEST(AgentTest, CachedReadsSendNothingAndABroadcastBringsTheNewValue) {
  Write({"create", "agent/cached", "v1"});
  auto agent = StartAgent();
  // The first read misses and fills the cache; the other four are hits. That gives one query, one
  // Decrypt and a hit counter of 5 - 1 = 4.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(agent->Get("/v1/secrets/agent/cached").body, "v1");
  EXPECT_EQ(Queries("agent/cached"), 1);
  EXPECT_EQ(Recorded("kms", "Decrypt").size(), 1u) << "read once, then served from the cache";
  EXPECT_EQ(Metric(*agent, "brimhaven_agent_cache_hits_total"), "4");

  Write({"update", "agent/cached", "v2"});
  // Eventually repeats the read until the broadcast has been heard. The repeats before that are
  // answered from the cache with v1, so they add no query, and the first one after it makes the
  // second query.
  EXPECT_TRUE(Eventually([&] { return agent->Get("/v1/secrets/agent/cached").body == "v2"; }));
  EXPECT_EQ(Queries("agent/cached"), 2) << "one read after the broadcast, none while waiting";
  EXPECT_EQ(Metric(*agent, "brimhaven_agent_reloads_total"), "1");
  EXPECT_EQ(Stop(*agent), 0);
}

// Holds a read between its table query and the end of its Decrypt while an update and its
// broadcast pass by. The cache must not store the value such a read brings back, or it would serve
// v1 after the broadcast that replaced it.
TEST(AgentTest, AReadWhoseDecryptOverlapsAnUpdateDoesNotKeepTheOldValue) {
  Write({"create", "agent/overlap", "v1"});
  auto agent = StartAgent();
  // Delays one Decrypt by 3 seconds, which is the window in which the update has to be written and
  // heard.
  TheLocalStack()->InjectFault("kms", "Decrypt", 1, "delay", 3000);
  std::string during;
  std::thread reader([&] { during = agent->Get("/v1/secrets/agent/overlap").body; });
  // Once the Decrypt is in the record, the reader already holds the old ciphertext. An update
  // written before that point could be read directly, and nothing would overlap.
  ASSERT_TRUE(Eventually([] { return !Recorded("kms", "Decrypt").empty(); }));
  Write({"update", "agent/overlap", "v2"});
  EXPECT_TRUE(Eventually([&] { return Metric(*agent, "brimhaven_agent_reloads_total") == "1"; }));
  // A null status means the stack has not answered yet. This proves that the broadcast was handled
  // while the read was still waiting; otherwise the checks below would pass without testing the
  // overlap.
  ASSERT_TRUE(Recorded("kms", "Decrypt")[0]["status"].is_null()) << "the Decrypt ended too soon";
  // The join comes before the check, as the other thread writes the string.
  reader.join();
  EXPECT_EQ(during, "v1") << "the read in flight answers what it read";
  EXPECT_EQ(agent->Get("/v1/secrets/agent/overlap").body, "v2") << "the old value was not kept";
  EXPECT_EQ(Stop(*agent), 0);
}

TEST(AgentTest, ABlindListenerFailsTheHealthCheckAndReadsBypassTheCache) {
  Write({"create", "agent/blind", "v1"});
  auto agent = StartAgent();
  // Fills the cache first, so that the later reads would be hits if the agent still relied on it.
  EXPECT_EQ(agent->Get("/v1/secrets/agent/blind").body, "v1");
  // Persistent, so every later poll fails until the faults are cleared and the agent stays blind
  // for the whole check.
  TheLocalStack()->Admin("POST", "/_local/faults",
                         {{"service", "sqs"},
                          {"operation", "ReceiveMessage"},
                          {"kind", "error"},
                          {"code", "AccessDenied"},
                          {"status", 403},
                          {"persistent", true}});
  // The poll waiting now ends with no message; the next one fails.
  EXPECT_TRUE(Eventually([&] { return agent->Get("/healthz").status == 503; }));
  auto health = agent->Get("/healthz");
  EXPECT_EQ(json::parse(health.body)["error"],
            "the update listener cannot poll its queue; reads bypass the cache");
  // Counted only now, when the health check has reported the failure; from here on each read must
  // add exactly one query.
  const int before = Queries("agent/blind");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(agent->Get("/v1/secrets/agent/blind").body, "v1");
  EXPECT_EQ(Queries("agent/blind"), before + 2) << "nothing served from the cache while blind";
  EXPECT_NE(Metric(*agent, "brimhaven_agent_listener_failures_total"), "0");
  EXPECT_EQ(Metric(*agent, "brimhaven_agent_listener_blind"), "1");

  TheLocalStack()->ClearFaults();
  // The next successful poll is enough to make the agent healthy again, without a restart.
  EXPECT_TRUE(Eventually([&] { return agent->Get("/healthz").status == 200; }));
  EXPECT_EQ(Stop(*agent), 0);
}

TEST(AgentTest, IdleItMakesOnlyLongPollsAndStillHearsAnUpdateAtOnce) {
  Write({"create", "agent/idle", "v1"});
  auto agent = StartAgent({"--listen", "127.0.0.1:0"});  // the default: 20-second polls
  EXPECT_EQ(agent->Get("/v1/secrets/agent/idle").body, "v1");
  // Clears the requests of the start and of the first read, so that what follows is idle traffic
  // alone.
  TheLocalStack()->Reset();
  // Much shorter than one 20-second poll, so at most one new poll can start in this time. An agent
  // polling every second would leave about eight.
  std::this_thread::sleep_for(std::chrono::seconds(8));
  std::vector<std::string> sent;
  for (const auto& r : TheLocalStack()->Requests()) {
    // Leaves out the writer and the inventory entries, neither of which the idle check is about.
    if (r["accessKeyId"] == kWriterKey || r["service"] == "inventory") continue;
    sent.push_back(r["service"].get<std::string>() + " " + r["operation"].get<std::string>());
    if (r["operation"] == "ReceiveMessage") {
      EXPECT_EQ(r["params"]["WaitTimeSeconds"], 20);
    }
  }
  // The poll under way when the record was cleared, and perhaps the one after it.
  EXPECT_LE(sent.size(), 1u) << ::testing::PrintToString(sent);
  for (const auto& request : sent) EXPECT_EQ(request, "sqs ReceiveMessage");

  // The poll waiting now returns with the broadcast: no shorter wait is needed to hear it.
  const std::size_t polls = Recorded("sqs", "ReceiveMessage").size();
  Write({"update", "agent/idle", "v2"});
  EXPECT_TRUE(Eventually([&] { return agent->Get("/v1/secrets/agent/idle").body == "v2"; }));
  // The broadcast ends the waiting poll and the agent starts the next; the bound leaves room for
  // one more. An agent that heard the update through frequent short polls would exceed it.
  EXPECT_LE(Recorded("sqs", "ReceiveMessage").size(), polls + 2);

  // A stop cancels the poll in flight instead of waiting out its 20 seconds.
  agent->process().Signal(SIGTERM);
  // The limit is half the poll's wait, so a stop that sat out a fresh 20-second poll would fail
  // here.
  EXPECT_EQ(agent->process().Wait(std::chrono::seconds(10)), 0);
  EXPECT_EQ(Recorded("sqs", "DeleteQueue").size(), 1u);
  auto unsubscribed = Recorded("sns", "Unsubscribe");
  ASSERT_EQ(unsubscribed.size(), 1u) << "the queue's subscription goes with it";
  EXPECT_EQ(unsubscribed[0]["status"], 200);
}

// Covers the fallback for a lost broadcast: an entry older than the maximum age is read again even
// though nothing announced a change.
TEST(AgentTest, AShortMaxAgePicksUpAChangeThatWasNeverBroadcast) {
  Write({"create", "agent/aged", "v1"});
  auto agent = StartAgent({"--listen", "127.0.0.1:0", "--poll-wait", "1", "--max-age", "2s"});
  EXPECT_EQ(agent->Get("/v1/secrets/agent/aged").body, "v1");
  TheLocalStack()->Admin("PUT", "/_local/broadcasts", {{"enabled", false}});
  // Turns broadcasts back on however the test ends, early returns included. The switch belongs to
  // the shared stack, and other tests wait for broadcasts.
  struct Restore {
    ~Restore() { TheLocalStack()->Admin("PUT", "/_local/broadcasts", {{"enabled", true}}); }
  } restore;
  Write({"update", "agent/aged", "v2"});
  // This read must come within 2 seconds of the first one, while the cached entry is still young
  // enough to be served.
  EXPECT_EQ(agent->Get("/v1/secrets/agent/aged").body, "v1") << "no broadcast came";
  EXPECT_TRUE(Eventually([&] { return agent->Get("/v1/secrets/agent/aged").body == "v2"; }));
  // The counter follows updates heard from the queue, so a refresh caused by age must leave it at
  // 0.
  EXPECT_EQ(Metric(*agent, "brimhaven_agent_reloads_total"), "0") << "no update was heard";
  EXPECT_EQ(Stop(*agent), 0);
}

TEST(AgentTest, AWSFailuresAre503WhenPassingAnd502Otherwise) {
  Write({"create", "agent/failing", "v1"});
  auto agent = StartAgent();
  // Ten failures are more than the client's attempts for one call, so the error reaches the agent
  // instead of being hidden by a retry.
  TheLocalStack()->InjectFault("kms", "Decrypt", 10, "503");
  auto unavailable = agent->Get("/v1/secrets/agent/failing");
  EXPECT_EQ(unavailable.status, 503) << unavailable.body;
  // Removes the failures the read did not use, which would otherwise hit the Decrypt of the last
  // read.
  TheLocalStack()->ClearFaults();
  // Not persistent: it is meant for the next query alone, so the read after it succeeds without
  // clearing anything. An access refusal does not pass by waiting, hence the different status.
  TheLocalStack()->Admin("POST", "/_local/faults",
                         {{"service", "dynamodb"},
                          {"operation", "Query"},
                          {"kind", "error"},
                          {"code", "AccessDeniedException"},
                          {"status", 400},
                          {"message", "no access"}});
  auto refused = agent->Get("/v1/secrets/agent/failing");
  EXPECT_EQ(refused.status, 502) << refused.body;
  const std::string error = json::parse(refused.body)["error"];
  // The service's code and message are passed on to the caller, so that a missing permission can
  // be recognized from the answer.
  EXPECT_NE(error.find("AccessDeniedException: no access"), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
  EXPECT_EQ(agent->Get("/v1/secrets/agent/failing").body, "v1") << "a failure is not cached";
  EXPECT_EQ(Stop(*agent), 0);
}

TEST(AgentTest, AUnixSocketIsTheOwnersOnlyAndGoesWithTheAgent) {
  Write({"create", "agent/unix", "over a socket"});
  testing::TempDir dir;
  const std::string path = (dir.path() / "agent.sock").string();
  ::umask(0);  // what the agent is started with must not widen the socket
  auto agent = StartAgent({"--listen", "unix:" + path});
  ::umask(022);
  EXPECT_EQ(agent->url(), "unix:" + path);
  struct stat st {};
  // lstat does not follow links, so the path itself has to be the socket.
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The mask drops the file type and keeps the permission and special bits. With a umask of 0
  // nothing is taken away by the environment, so 0600 must come from the agent.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(agent->Get("/v1/secrets/agent/unix").body, "over a socket");
  EXPECT_EQ(Stop(*agent), 0);
  EXPECT_NE(::lstat(path.c_str(), &st), 0) << "the socket file is removed";
}

TEST(AgentTest, ASignalStopsItAfterTheRequestInFlightWithTheQueueDeleted) {
  Write({"create", "agent/stop", "v1"});
  // Each signal gets its own agent, and StartAgent clears the record each time, which is why
  // exactly one DeleteQueue is expected in each round.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    auto agent = StartAgent();
    TheLocalStack()->InjectFault("kms", "Decrypt", 1, "delay", 2000);
    testing::HttpAnswer during;
    std::thread reader([&] { during = agent->Get("/v1/secrets/agent/stop"); });
    // Waits until the read is inside the delayed Decrypt. A signal sent earlier could arrive
    // before the request and would test only an idle stop.
    ASSERT_TRUE(Eventually([] { return !Recorded("kms", "Decrypt").empty(); }));
    agent->process().Signal(sig);
    // The answer is written by the reader thread, so it may be looked at only after the join.
    reader.join();
    EXPECT_EQ(during.status, 200) << during.error;
    EXPECT_EQ(during.body, "v1");
    EXPECT_EQ(agent->process().Wait(std::chrono::seconds(20)), 0);
    auto deleted = Recorded("sqs", "DeleteQueue");
    ASSERT_EQ(deleted.size(), 1u);
    // Compares with the queue whose attributes the agent asked for at its start, so it must have
    // deleted its own queue and not just some queue.
    EXPECT_EQ(deleted[0]["params"]["QueueUrl"],
              Recorded("sqs", "GetQueueAttributes")[0]["params"]["QueueUrl"]);
    auto after = agent->Get("/healthz");
    // Status 0 means that no HTTP answer came at all.
    EXPECT_EQ(after.status, 0) << "nothing accepted after the stop";
  }
}

TEST(AgentTest, RefusesToStartWithOneLineAndNoRequest) {
  testing::TempDir dir;
  // The files differ in mode and content: 0644 lets others read, 0602 lets others write, and a
  // lone newline leaves an empty token. 0640 is accepted, so the rows using it must fail for their
  // own reason.
  const auto open = dir.WriteFile("open-token", "t\n");
  ::chmod(open.c_str(), 0644);
  const auto writable = dir.WriteFile("writable-token", "t\n");
  ::chmod(writable.c_str(), 0602);
  const auto empty = dir.WriteFile("empty-token", "\n");
  ::chmod(empty.c_str(), 0600);
  const auto good = dir.WriteFile("token", "t\n");
  ::chmod(good.c_str(), 0640);
  static const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{},
       "--token-file is required (or BRIMHAVEN_AGENT_TOKEN_FILE): the file holding the token "
       "every request must carry in X-Brimhaven-Token"},
      {{"--token-file", open.string()},
       "--token-file " + open.string() +
           ": other users may read it (mode 0644); allow the owner (and its group) only, for "
           "example chmod 600"},
      {{"--token-file", writable.string()},
       "--token-file " + writable.string() +
           ": other users may write it (mode 0602); allow the owner (and its group) only, for "
           "example chmod 600"},
      {{"--token-file", empty.string()}, "--token-file " + empty.string() + ": the token is empty"},
      {{"--token-file", (dir.path() / "missing").string()},
       "--token-file " + (dir.path() / "missing").string() + ": No such file or directory"},
      {{"--token-file", good.string(), "--listen", "0.0.0.0:0"},
       "--listen \"0.0.0.0\": not a loopback address; the agent serves secrets over plain HTTP "
       "and listens on this machine only (127.0.0.1, [::1] or unix:PATH)"},
      {{"--token-file", good.string(), "--listen", "127.0.0.1"},
       "--listen \"127.0.0.1\": expected HOST:PORT or unix:PATH"},
      {{"--token-file", good.string(), "--listen", "127.0.0.1:70000"},
       "--listen \"127.0.0.1:70000\": the port must be a number from 0 to 65535"},
      {{"--token-file", good.string(), "--listen", "unix:" + dir.path().string()},
       "--listen unix:" + dir.path().string() + ": a file that is not a socket is in the way"},
      {{"--token-file", good.string(), "--poll-wait", "21"},
       "--poll-wait must be 1 to 20 seconds, not 21"},
      {{"--token-file", good.string(), "--poll-wait", "-1"},
       "--poll-wait must be 1 to 20 seconds, not -1"},
      {{"--token-file", good.string(), "--max-age", "15"},
       "--max-age takes a duration such as 90s, 15m or 1h (0: never), not \"15\""},
  };
  // Cleared once before the loop, so that the check after it covers all the rows together.
  TheLocalStack()->Reset();
  for (const auto& c : cases) {
    std::vector<std::string> argv = {testing::AgentPath()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    testing::ProcessOptions options;
    // Takes the variable out of the child's environment. One inherited from the caller would
    // supply a token file and hide the error of the row without arguments.
    options.env["BRIMHAVEN_AGENT_TOKEN_FILE"] = std::nullopt;
    auto result = testing::RunProcess(argv, options);
    EXPECT_EQ(result.exit_code, 1) << c.message;
    // Compares the whole of standard error, so an extra line or a log prefix fails as well.
    // Standard output must stay empty, as a ready line there would announce an agent that is not
    // running.
    EXPECT_EQ(result.err, c.message + "\n");
    EXPECT_EQ(result.out, "");
  }
  EXPECT_TRUE(TheLocalStack()->Requests().empty()) << "refused before any request";

  // The variable names the file as the flag does.
  testing::ProcessOptions options;
  // Points at the file that others may read: the complaint about its mode shows that the variable
  // was used, while an ignored variable would give the message that the flag is required.
  options.env["BRIMHAVEN_AGENT_TOKEN_FILE"] = open.string();
  auto viaVariable = testing::RunProcess({testing::AgentPath()}, options);
  EXPECT_EQ(viaVariable.exit_code, 1);
  EXPECT_NE(viaVariable.err.find("other users may read it"), std::string::npos) << viaVariable.err;
}

TEST(AgentTest, AQueueThatCannotBeSubscribedIsDeletedAndTheAgentDoesNotStart) {
  TheLocalStack()->Reset();
  // More failures than the client has attempts, so the subscription fails for good after the queue
  // has already been created.
  TheLocalStack()->InjectFault("sns", "Subscribe", 10, "500");
  testing::TempDir dir;
  const auto token = dir.WriteFile("token", "t\n");
  ::chmod(token.c_str(), 0600);
  // Run to its end as a plain process, since the agent is expected to exit on its own without a
  // ready line.
  auto result = testing::RunProcess(
      {testing::AgentPath(), "--token-file", token.string(), "--listen", "127.0.0.1:0"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  // Only the start is fixed; the rest is the error of the failed call. The newline count below
  // keeps it to one line.
  EXPECT_EQ(result.err.rfind("cannot listen for updates: error subscribing to SQS: ", 0), 0u)
      << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  // The queue is created before it is subscribed, so a failed start has to remove it or each
  // attempt would leave one behind.
  EXPECT_EQ(Recorded("sqs", "DeleteQueue").size(), 1u);
}

}  // namespace
}  // namespace brimhaven
