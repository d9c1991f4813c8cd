// The write commands end to end: a scripted session against the local stack with the stack's
// request record checked for the order and shape of the writes, the failure messages, and
// failures injected part-way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "tests/integration/cli/cli_test_util.h"
#include "tests/support/local_stack.h"
#include "tests/support/test_util.h"

namespace brimhaven::testing {
namespace {

using nlohmann::json;

// Runs the tool's write commands as child processes, then reads the stack's request record to see
// which tables were written, in what order and with what content. DynamoWrites reduces the record
// to a comparable list and Params picks out one request for closer checks. Version stamps are
// taken from recorded requests or from get-versions, since the tool chooses them itself. A test
// that needs two versions of one secret calls NextSecond between the writes, and ClearRequests
// before a step limits the record to what follows. Most results are confirmed by reading the value
// back with get.
const std::string kTable = "brimhaven-local";
const std::string kAudit = "brimhaven-local_audit";
const std::string kNamespaces = "brimhaven-local_namespaces";

// DynamoDB requests of a record as "Operation table" strings, in order.
std::vector<std::string> DynamoWrites(const json& requests, bool with_reads = true) {
  // With with_reads false, Query and GetItem are left out, so a test can fix the order of the
  // writes without fixing the lookups around them.
  std::vector<std::string> out;
  for (const auto& request : RequestsOf(requests, "dynamodb")) {
    std::string op = request["operation"];
    if (!with_reads && (op == "Query" || op == "GetItem")) continue;
    // A request without a top-level table name, such as a transaction, gives an entry ending in a
    // space. It still appears in the list and makes an exact comparison fail.
    out.push_back(op + " " + request["params"].value("TableName", ""));
  }
  return out;
}

// Returns the parameters of the matching request number nth, counted from zero, or null if there
// are too few. Looking up a key in that null result gives null again, so a comparison with an
// expected value fails.
json Params(const json& requests, const std::string& operation, const std::string& table,
            int nth = 0) {
  for (const auto& request : RequestsOf(requests, "dynamodb", operation)) {
    if (request["params"].value("TableName", "") != table) continue;
    // The counter drops only on requests for the wanted table. With nth = 1 the first match lowers
    // it to 0 and is passed over, and the second is returned.
    if (nth-- == 0) return request["params"];
  }
  return nullptr;
}

// Every version stamp is a whole second: wait for the clock to reach the next one so that two
// writes get two versions.
void NextSecond() {
  using std::chrono::seconds;
  using std::chrono::system_clock;
  // Rounds down to the whole second: at 100.7 the start is 100, and the wait ends once the clock
  // reads 101. The tool runs on the same machine and so sees the same clock.
  const auto second = std::chrono::floor<seconds>(system_clock::now());
  ASSERT_TRUE(
      Eventually([&] { return std::chrono::floor<seconds>(system_clock::now()) > second; }));
}

// Splits at line breaks and drops whatever follows the last one: "a\nb\n" gives "a" and "b", and
// empty text gives no lines. Callers that use at(0) therefore get an exception when a command
// printed nothing.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // The condition stores the position of the break in end, which the body and the step then use.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// Success includes an empty standard error, so a stray warning fails the test too. The checks are
// not fatal, and a long session goes on after a mismatch.
void ExpectOk(const ProcessResult& result, const std::string& out) {
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.out, out);
  EXPECT_EQ(result.err, "");
}

// Starts `brimhaven put NAME` in a session of its own with its standard input on the terminal
// whose other side is `slave`; standard output and error go to `out` and `err` when they are
// given (not -1). The parent keeps `master`.
pid_t StartPutOnATerminal(const std::string& name, int master, int slave, int out = -1,
                          int err = -1) {
  std::string tool = (BinaryDir() / "cmd" / "brimhaven-cli" / "brimhaven").string();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    ::dup2(slave, 0);
    if (out >= 0) ::dup2(out, 1);
    if (err >= 0) ::dup2(err, 2);
    ::close(master);
    ::close(slave);
    ::execl(tool.c_str(), tool.c_str(), "put", name.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// Waits until the terminal stops echoing or the deadline passes; the settings last read.
termios WaitForEchoOff(int master, std::chrono::steady_clock::time_point deadline) {
  termios settings{};
  while (std::chrono::steady_clock::now() < deadline && ::tcgetattr(master, &settings) == 0 &&
         (settings.c_lflag & ECHO) != 0) {
    ::poll(nullptr, 0, 10);
  }
  return settings;
}

class WriteCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { TheLocalStack()->Reset(); }
};

TEST_F(WriteCommandsTest, SessionWritesInOrderAndEveryVersionStaysReadable) {
  const std::string name = UniqueName("session") + "/db";
  const std::string ns = "clitest";
  auto* stack = TheLocalStack();

  // create
  ExpectOk(Brimhaven({"create", name, "first value"}), "Created secret " + name + "\n");
  json requests = stack->Requests();
  EXPECT_EQ(DynamoWrites(requests),
            (std::vector<std::string>{"Query " + kTable, "Query " + kAudit, "PutItem " + kAudit,
                                      "PutItem " + kNamespaces, "PutItem " + kTable}));
  json audit = Params(requests, "PutItem", kAudit)["Item"];
  EXPECT_EQ(audit["action_user"]["S"], kLocalUserArn);
  EXPECT_EQ(audit["service_name"]["S"], "brimhaven-cli");
  EXPECT_EQ(audit["previous_version"]["N"], "0");
  EXPECT_EQ(audit["class"]["N"], "3");
  EXPECT_EQ(Params(requests, "PutItem", kNamespaces)["Item"]["namespace"]["S"], ns);
  const std::string first = Params(requests, "PutItem", kTable)["Item"]["updated_at"]["N"];
  EXPECT_EQ(RequestsOf(requests, "kms", "GenerateDataKey").at(0)["params"]["EncryptionContext"],
            (json{{"name", name}, {"updated_at", first}}));

  ExpectOk(Brimhaven({"get", name}), "first value\n");

  // update: a new value, class 2
  NextSecond();
  stack->ClearRequests();
  ExpectOk(Brimhaven({"update", name, "second value", "--class", "2"}),
           "Updated secret " + name + "\n");
  requests = stack->Requests();
  EXPECT_EQ(DynamoWrites(requests).front(), "Query " + kTable);  // the secret must exist
  EXPECT_EQ(DynamoWrites(requests, /*with_reads=*/false),
            (std::vector<std::string>{"UpdateItem " + kAudit, "UpdateItem " + kTable,
                                      "UpdateItem " + kTable}));
  json main_update = Params(requests, "UpdateItem", kTable, 0);
  std::string expression = main_update["UpdateExpression"];
  for (const char* clause :
       {"#class = :class", "#do_not_broadcast = :do_not_broadcast", "#updated_at = :updated_at",
        "#key = :key", "#value = :value", "#key_arn = :key_arn"}) {
    EXPECT_NE(expression.find(clause), std::string::npos) << clause << " in " << expression;
  }
  EXPECT_EQ(main_update["ExpressionAttributeValues"][":do_not_broadcast"]["BOOL"], false);
  const std::string second = main_update["ExpressionAttributeValues"][":updated_at"]["N"];
  json audit_update = Params(requests, "UpdateItem", kAudit);
  EXPECT_EQ(audit_update["Key"]["updated_at"]["N"], second);
  EXPECT_EQ(audit_update["ExpressionAttributeValues"][":action_user"]["S"], kLocalUserArn);
  EXPECT_EQ(Params(requests, "UpdateItem", kTable, 1)["UpdateExpression"],
            "REMOVE encrypted_data_keys");

  // get-versions, get, get --version
  ExpectOk(Brimhaven({"get-versions", name}), second + "\n" + first + "\n");
  ExpectOk(Brimhaven({"get", name}), "second value\n");
  ExpectOk(Brimhaven({"get", "--version", first, name}), "first value\n");

  // revert: audit UpdateItem of previous_version only (on an entry that exists), namespace
  // PutItem, main PutItem
  stack->ClearRequests();
  ExpectOk(Brimhaven({"revert", name, first}), "");
  requests = stack->Requests();
  EXPECT_EQ(DynamoWrites(requests, /*with_reads=*/false),
            (std::vector<std::string>{"UpdateItem " + kAudit, "PutItem " + kNamespaces,
                                      "PutItem " + kTable}));
  json link = Params(requests, "UpdateItem", kAudit);
  EXPECT_EQ(link["UpdateExpression"], "SET #pv = :pv");
  EXPECT_EQ(link["ConditionExpression"], "attribute_exists(#cond_name)");
  EXPECT_EQ(link["ExpressionAttributeNames"],
            (json{{"#pv", "previous_version"}, {"#cond_name", "name"}}));
  EXPECT_EQ(link["ExpressionAttributeValues"], (json{{":pv", {{"N", second}}}}));
  EXPECT_EQ(link["Key"]["updated_at"]["N"], first);
  EXPECT_EQ(Params(requests, "PutItem", kTable)["Item"]["updated_at"]["N"], first);
  EXPECT_TRUE(RequestsOf(requests, "kms", "GenerateDataKey").empty());
  ExpectOk(Brimhaven({"get", name}), "first value\n");
  ExpectOk(Brimhaven({"get-versions", name}), second + "\n" + first + "\n");

  // copy: a fresh seal under the destination's name; the source untouched
  const std::string copy = name + "-copy";
  NextSecond();
  stack->ClearRequests();
  ExpectOk(Brimhaven({"copy", name, copy}), "Copied secret " + name + " to " + copy + "\n");
  requests = stack->Requests();
  EXPECT_EQ(DynamoWrites(requests, /*with_reads=*/false),
            (std::vector<std::string>{"PutItem " + kAudit, "PutItem " + kNamespaces,
                                      "PutItem " + kTable}));
  json copied = Params(requests, "PutItem", kTable)["Item"];
  EXPECT_EQ(copied["name"]["S"], copy);
  EXPECT_NE(copied["updated_at"]["N"], first);
  auto generated = RequestsOf(requests, "kms", "GenerateDataKey");
  ASSERT_EQ(generated.size(), 1u);
  EXPECT_EQ(generated[0]["params"]["EncryptionContext"]["name"], copy);
  ExpectOk(Brimhaven({"get", copy}), "first value\n");
  ExpectOk(Brimhaven({"get", name}), "first value\n");
  ExpectOk(Brimhaven({"get-versions", copy}), copied["updated_at"]["N"].get<std::string>() + "\n");

  // No plaintext in any request the tool sent.
  std::string all = stack->Requests().dump();
  for (const char* secret : {"first value", "second value"}) {
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
  }
}

TEST_F(WriteCommandsTest, PutFromAPipeStoresTheBytesExactlyWithoutPrompt) {
  const std::string name = UniqueName("piped");
  const std::string value = "line one\nline two\n";
  ProcessOptions options;
  options.stdin_data = value;
  ProcessResult put = Brimhaven({"put", name}, options);
  ExpectOk(put, "Put secret " + name + "\n");
  json requests = TheLocalStack()->Requests();
  EXPECT_EQ(DynamoWrites(requests, /*with_reads=*/false),
            (std::vector<std::string>{"PutItem " + kAudit, "PutItem " + kNamespaces,
                                      "PutItem " + kTable, "UpdateItem " + kTable}));
  EXPECT_EQ(Params(requests, "UpdateItem", kTable)["UpdateExpression"],
            "REMOVE encrypted_data_keys");
  ExpectOk(Brimhaven({"get", "-n", name}), value);

  // A value on the command line never touches standard input; --dnb and --class are stored.
  TheLocalStack()->ClearRequests();
  options.stdin_data = "not this";
  ExpectOk(Brimhaven({"put", "--dnb", "-c", "4", name, "from argument"}, options),
           "Put secret " + name + "\n");
  json item = Params(TheLocalStack()->Requests(), "PutItem", kTable)["Item"];
  EXPECT_EQ(item["do_not_broadcast"]["BOOL"], true);
  EXPECT_EQ(item["class"]["N"], "4");
  ExpectOk(Brimhaven({"get", name}), "from argument\n");

  // An empty input is still stored by put, with a warning.
  options.stdin_data = "";
  ProcessResult empty = Brimhaven({"put", name}, options);
  EXPECT_EQ(empty.exit_code, 0) << empty.err;
  EXPECT_EQ(empty.out, "Put secret " + name + "\n");
  EXPECT_EQ(empty.err, "Warning: the value stored for " + name + " is empty\n");
  ExpectOk(Brimhaven({"get", "-n", name}), "");
  ExpectOk(Brimhaven({"put", name, "from argument"}, options), "Put secret " + name + "\n");

  // More than a secret can hold: reading stops there, nothing is sent.
  TheLocalStack()->ClearRequests();
  options.stdin_data = std::string(400 * 1024, 'x');
  ProcessResult large = Brimhaven({"put", name}, options);
  EXPECT_EQ(large.exit_code, 1);
  EXPECT_EQ(large.err, "read standard input: more than 307172 bytes, which no secret can hold\n");
  EXPECT_TRUE(DynamoWrites(TheLocalStack()->Requests(), /*with_reads=*/false).empty());
  ExpectOk(Brimhaven({"get", name}), "from argument\n");
}

// The largest value the size check lets through, for this name and the stack's user and key
// (docs/usage.md states it): its sealed form, in base64, and the audit entry's other attributes
// fill an item's 400 KB exactly. One byte more is refused before anything is written.
TEST_F(WriteCommandsTest, TheLargestValueIsStoredAndOneByteMoreIsRefused) {
  const std::string name = "clitest/largest-value";
  constexpr std::size_t kLargest = 306869;
  ExpectOk(Brimhaven({"put", name, "small"}), "Put secret " + name + "\n");
  ProcessOptions options;
  options.stdin_data = std::string(kLargest, 'x');
  ExpectOk(Brimhaven({"put", name}, options), "Put secret " + name + "\n");
  ProcessResult got = Brimhaven({"get", "-n", name});
  EXPECT_EQ(got.out.size(), kLargest);

  TheLocalStack()->ClearRequests();
  options.stdin_data.push_back('x');
  ProcessResult refused = Brimhaven({"put", name}, options);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err.rfind("secret " + name + " is too large to store: its audit item", 0), 0u)
      << refused.err;
  EXPECT_TRUE(DynamoWrites(TheLocalStack()->Requests(), /*with_reads=*/false).empty());
}

// Runs `put NAME` with its standard input on a pseudo-terminal: the prompt goes to standard
// error, then the typed line is read up to its line break.
TEST_F(WriteCommandsTest, PutFromATerminalPromptsFirst) {
  const std::string name = UniqueName("typed");
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int out_pipe[2], err_pipe[2];
  // Close-on-exec: the program keeps only the ends it is given as its standard descriptors.
  ASSERT_EQ(::pipe2(out_pipe, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
  pid_t pid = StartPutOnATerminal(name, master, slave, out_pipe[1], err_pipe[1]);
  ASSERT_GE(pid, 0);
  ::close(slave);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  // Wait for the prompt before typing.
  std::string err;
  const std::string prompt = "Listening on STDIN for secret value.\n";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (err.size() < prompt.size() && std::chrono::steady_clock::now() < deadline) {
    pollfd fd{err_pipe[0], POLLIN, 0};
    if (::poll(&fd, 1, 100) > 0) {
      char buf[256];
      ssize_t n = ::read(err_pipe[0], buf, sizeof buf);
      if (n <= 0) break;
      err.append(buf, static_cast<std::size_t>(n));
    }
  }
  EXPECT_EQ(err, prompt);
  // The prompt is written before echo goes off: wait for the terminal to stop echoing, so that
  // nothing typed can be shown.
  termios settings = WaitForEchoOff(master, deadline);
  EXPECT_EQ(settings.c_lflag & ECHO, 0u) << "echo is off while the secret is typed";
  const char typed[] = "typed secret\n\x04";  // a line, then end of input
  ASSERT_EQ(::write(master, typed, sizeof typed - 1), static_cast<ssize_t>(sizeof typed - 1));

  std::string out;
  for (int fd : {out_pipe[0], err_pipe[0]}) {
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
      (fd == out_pipe[0] ? out : err).append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Nothing typed came back to the screen, and echo is on again.
  std::string screen;
  for (pollfd fd{master, POLLIN, 0}; ::poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN) != 0;) {
    char buf[256];
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    screen.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(screen.find("typed secret"), std::string::npos) << screen;
  ASSERT_EQ(::tcgetattr(master, &settings), 0);
  EXPECT_NE(settings.c_lflag & ECHO, 0u);
  ::close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
  EXPECT_EQ(out, "Put secret " + name + "\n");
  EXPECT_EQ(err, prompt);
  // The value is the line typed, without the Enter that ended it.
  ExpectOk(Brimhaven({"get", "-n", name}), "typed secret");
}

// A put interrupted while echo is off puts the terminal back before it dies of the signal.
TEST_F(WriteCommandsTest, PutFromATerminalRestoresEchoWhenKilled) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    pid_t pid = StartPutOnATerminal("never/stored", master, slave);
    ASSERT_GE(pid, 0);
    ::close(slave);
    termios settings =
        WaitForEchoOff(master, std::chrono::steady_clock::now() + std::chrono::seconds(30));
    ASSERT_EQ(settings.c_lflag & ECHO, 0u) << "echo never went off";
    ASSERT_EQ(::kill(pid, signal), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    ASSERT_EQ(::tcgetattr(master, &settings), 0);
    EXPECT_NE(settings.c_lflag & ECHO, 0u) << "echo is on again";
    ::close(master);
  }
}

// "-" in place of the value reads it from standard input, byte for byte as put does, so that
// it never shows in the process table or the shell's history.
TEST_F(WriteCommandsTest, CreateAndUpdateReadADashValueFromStandardInput) {
  const std::string name = UniqueName("dash");
  ProcessOptions options;
  options.stdin_data = std::string("line one\n\0tail\n", 15);
  ExpectOk(Brimhaven({"create", name, "-"}, options), "Created secret " + name + "\n");
  ExpectOk(Brimhaven({"get", "-n", name}), options.stdin_data);
  options.stdin_data = "second";
  ExpectOk(Brimhaven({"update", name, "-"}, options), "Updated secret " + name + "\n");
  ExpectOk(Brimhaven({"get", "-n", name}), "second");
  ProcessResult both = Brimhaven({"update", "--autogenerate", "8", name, "-"}, options);
  EXPECT_EQ(both.exit_code, 1);
  EXPECT_EQ(both.err, "--autogenerate and [secretValue] cannot be sent together.\n");

  // Empty input (a producer that failed, an empty file) is refused, and nothing is written.
  TheLocalStack()->ClearRequests();
  options.stdin_data = "";
  for (const char* command : {"create", "update"}) {
    SCOPED_TRACE(command);
    const std::string target = std::string(command) == "create" ? UniqueName("dash-empty") : name;
    ProcessResult empty = Brimhaven({command, target, "-"}, options);
    EXPECT_EQ(empty.exit_code, 1);
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.err, "Missing secret value: standard input was empty\n");
  }
  EXPECT_TRUE(DynamoWrites(TheLocalStack()->Requests(), /*with_reads=*/false).empty());
  ExpectOk(Brimhaven({"get", "-n", name}), "second");
}

// Every command ends through CleanUp and waits for the last flush: the counts of writes, and of
// reads that failed, reach CloudWatch as those of a successful get do.
TEST_F(WriteCommandsTest, WritesAndFailedReadsSendTheirMetrics) {
  const std::string name = UniqueName("metrics");
  const struct {
    std::vector<std::string> args;
    const char* metric;
  } cases[] = {
      {{"create", name, "one"}, "secret.post.success"},
      {{"update", name, "two"}, "secret.patch.success"},
      {{"put", name, "three"}, "secret.put.success"},
      {{"revert", name, "1"}, "secret.revert.failure"},
      {{"get-versions", UniqueName("none")}, "secret.get.versions.encrypted.success"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.metric);
    TheLocalStack()->ClearMetrics();
    (void)Brimhaven(c.args);
    std::vector<std::string> names;
    for (const auto& datum : TheLocalStack()->Metrics()) {
      names.push_back(datum["metricName"].get<std::string>());
    }
    EXPECT_NE(std::find(names.begin(), names.end(), c.metric), names.end())
        << ::testing::PrintToString(names);
  }
}

TEST_F(WriteCommandsTest, AutogenerateStoresAGeneratedValue) {
  const std::string name = UniqueName("generated");
  ExpectOk(Brimhaven({"create", "--autogenerate", "32", name}), "Created secret " + name + "\n");
  ProcessResult got = Brimhaven({"get", "-n", name});
  ASSERT_EQ(got.exit_code, 0) << got.err;
  // Ten full groups give 40 characters and the two bytes left over give four more, the last of
  // them a single "=". The stored value is this text, not the raw bytes.
  EXPECT_EQ(got.out.size(), 44u);  // base64 of 32 random bytes
  EXPECT_EQ(got.out.back(), '=');

  // update without value and without --dnb resets the broadcast switch and keeps the class.
  ExpectOk(Brimhaven({"update", name, "--dnb", "-c", "1"}), "Updated secret " + name + "\n");
  TheLocalStack()->ClearRequests();
  ExpectOk(Brimhaven({"update", name}), "Updated secret " + name + "\n");
  json requests = TheLocalStack()->Requests();
  json update = Params(requests, "UpdateItem", kTable);
  // The exact expression shows that neither class nor updated_at is touched, so changing only the
  // switch creates no new version.
  EXPECT_EQ(update["UpdateExpression"], "SET #do_not_broadcast = :do_not_broadcast");
  EXPECT_EQ(update["ExpressionAttributeValues"][":do_not_broadcast"]["BOOL"], false);
  ExpectOk(Brimhaven({"get", "-n", name}), got.out);  // the value is unchanged

  // A negative length generates nothing and posts an empty value.
  const std::string empty = UniqueName("empty");
  ExpectOk(Brimhaven({"create", "--autogenerate", "-5", empty}), "Created secret " + empty + "\n");
}

TEST_F(WriteCommandsTest, FailuresGiveTheirMessageAndStatusOne) {
  const std::string existing = UniqueName("existing");
  ExpectOk(Brimhaven({"create", existing, "v"}), "Created secret " + existing + "\n");
  const std::string missing = UniqueName("missing");

  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"create", existing, "again"},
       "Secret " + existing + " already found. Please use 'PATCH' to update a secret"},
      {{"update", missing, "v"}, "secret does not exist"},
      {{"create", "--autogenerate", "1", missing}, "plaintext length is less than minumum length"},
      {{"update", "--autogenerate", "4097", existing},
       "plaintext length is greater than maximum length"},
      {{"put", existing, "v", "--class", "7"}, "arg: class can only take values 1 to 4"},
      {{"revert", missing, "1700000000"}, "secret does not exist"},
      {{"revert", existing, "0"}, "invalid input, secret version cannot be <= 0"},
      {{"revert", "", "5"}, "invalid input, Secret name cannot be empty"},
      {{"revert", existing, "1600000000"}, "manager: secret version does not exist"},
      {{"revert", existing, "x1"}, "Version id must be an integer, got x1."},
      {{"copy", missing, existing + "-2"}, "source secret '" + missing + "' not found"},
      {{"copy", existing, existing},
       "Secret " + existing + " already found. Please use 'PATCH' to update a secret"},
      {{"copy", existing}, "Requires two secret names"},
      // A name that would fake a listing entry or drive a terminal is never stored.
      {{"create", "odd/a\nfake/b", "v"},
       "secret name may not hold control characters (C0, DEL, C1): U+000A at byte 5"},
      {{"put", "odd/\x1b]0;x\x07", "v"},
       "secret name may not hold control characters (C0, DEL, C1): U+001B at byte 4"},
      {{"copy", existing, "odd/\xc2\x9b"},
       "secret name may not hold control characters (C0, DEL, C1): U+009B at byte 4"},
      // An empty namespace is no key DynamoDB can store.
      {{"create", "/lead/slash", "v"},
       "secret name may not begin with \"/\": its namespace, the part before the first \"/\", "
       "would be empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ProcessResult result = Brimhaven(c.args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.message + "\n");
  }
  ExpectOk(Brimhaven({"get", existing}), "v\n");
}

TEST_F(WriteCommandsTest, PutWithARefusedClassReadsInputAndBuildsTheManagerFirst) {
  const std::string name = UniqueName("badclass");
  ProcessOptions options;
  options.stdin_data = "value";
  ProcessResult result = Brimhaven({"put", "--class", "9", name}, options);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "arg: class can only take values 1 to 4\n");
  json requests = TheLocalStack()->Requests();
  // The identity lookup belongs to building the manager. Seeing it despite the refused class shows
  // that the class is checked afterwards.
  EXPECT_FALSE(RequestsOf(requests, "sts", "GetCallerIdentity").empty());
  EXPECT_TRUE(DynamoWrites(requests, /*with_reads=*/false).empty());
  // create checks the class before building anything.
  TheLocalStack()->ClearRequests();
  result = Brimhaven({"create", "--class", "9", name, "v"});
  // The quotes around the word class tell this early check apart from the later one that put runs
  // into.
  EXPECT_EQ(result.err, "arg: 'class' can only take values 1 to 4\n");
  // Not even the identity lookup may have been sent.
  EXPECT_TRUE(TheLocalStack()->Requests().empty());
}

TEST_F(WriteCommandsTest, RoleFlagWritesAsTheRoleAndRecordsTheBaseUser) {
  const std::string name = UniqueName("role");
  const std::string role = "arn:aws:iam::000000000000:role/cli-writer";
  ExpectOk(Brimhaven({"create", "-r", role, name, "v"}), "Created secret " + name + "\n");
  json requests = TheLocalStack()->Requests();
  // Stays empty if the role was never assumed, and the fatal check below then stops the test
  // before keys are compared.
  std::string issued;
  for (const auto& entry : TheLocalStack()->AssumedRoles()) {
    if (entry["roleArn"] == role) {
      EXPECT_EQ(entry["callerArn"], kLocalUserArn);
      issued = entry["issuedAccessKeyId"];
    }
  }
  ASSERT_FALSE(issued.empty());
  for (const auto& write : RequestsOf(requests, "dynamodb", "PutItem")) {
    EXPECT_EQ(write["accessKeyId"], issued);
  }
  // The audit entry names the person behind the role, not the role session that signed the write.
  EXPECT_EQ(Params(requests, "PutItem", kAudit)["Item"]["action_user"]["S"], kLocalUserArn);
}

// Failures injected part-way leave what was already written and report the error.
TEST_F(WriteCommandsTest, FailurePartWayKeepsEarlierWrites) {
  auto* stack = TheLocalStack();
  const std::string name = UniqueName("partway");
  ExpectOk(Brimhaven({"create", name, "one"}), "Created secret " + name + "\n");
  std::string first = Lines(Brimhaven({"get-versions", name}).out).at(0);
  NextSecond();
  ExpectOk(Brimhaven({"update", name, "two"}), "Updated secret " + name + "\n");
  std::string second = Lines(Brimhaven({"get-versions", name}).out).at(0);

  // revert: the audit link, written first, is throttled past retries: nothing changes.
  stack->InjectFault("dynamodb", "UpdateItem", 10, "throttle");
  ProcessResult revert = Brimhaven({"revert", name, first});
  stack->ClearFaults();
  EXPECT_EQ(revert.exit_code, 1);
  EXPECT_EQ(revert.out, "");
  EXPECT_EQ(revert.err.rfind("ProvisionedThroughputExceededException: ", 0), 0u) << revert.err;
  EXPECT_EQ(revert.err.find("Error writing to"), std::string::npos) << revert.err;
  ExpectOk(Brimhaven({"get", name}), "two\n");  // the main item was not touched
  json audit = GetItem(kAudit, {{"name", {{"S", name}}}, {"updated_at", {{"N", first}}}});
  EXPECT_EQ(audit["previous_version"]["N"], "0");  // the link was not written

  // put: all three items stored, the clean-up throttled: the error, and the value readable.
  stack->ClearRequests();
  stack->InjectFault("dynamodb", "UpdateItem", 10, "throttle");
  ProcessOptions options;
  options.stdin_data = "three";
  ProcessResult put = Brimhaven({"put", name}, options);
  stack->ClearFaults();
  EXPECT_EQ(put.exit_code, 1);
  EXPECT_EQ(put.out, "");
  EXPECT_EQ(put.err.rfind("ProvisionedThroughputExceededException: ", 0), 0u) << put.err;
  ExpectOk(Brimhaven({"get", name}), "three\n");

  // create: the version's claim throttled past retries: nothing stored.
  const std::string fresh = UniqueName("partway-new");
  stack->InjectFault("dynamodb", "PutItem", 10, "throttle");
  ProcessResult create = Brimhaven({"create", fresh, "v"});
  stack->ClearFaults();
  EXPECT_EQ(create.exit_code, 1);
  EXPECT_EQ(create.err.rfind("Error writing to " + kAudit + ": ", 0), 0u) << create.err;
  EXPECT_EQ(Brimhaven({"get", fresh}).err, "Secret '" + fresh + "' not found.\n");
  (void)second;
}

// A version that update writes keeps the secret's class in its audit entry, so that reverting to
// it restores the class instead of the default.
TEST_F(WriteCommandsTest, RevertToAnUpdatedVersionKeepsTheClass) {
  const std::string name = UniqueName("class") + "/db";
  // Class 4 differs from the default of 3, so a class lost on the way would show.
  ExpectOk(Brimhaven({"create", name, "first", "--class", "4"}), "Created secret " + name + "\n");
  NextSecond();
  ExpectOk(Brimhaven({"update", name, "second"}), "Updated secret " + name + "\n");
  std::vector<std::string> versions = Lines(Brimhaven({"get-versions", name}).out);
  ASSERT_EQ(versions.size(), 2u);
  // Reads the class from the main item by way of get-encrypted. A record without a class gives 0,
  // which matches no expected value.
  auto classNow = [&] {
    return json::parse(Brimhaven({"get-encrypted", name}).out).value("class", 0);
  };
  // Goes back to the created version first, so that the next revert really has to restore the
  // updated one from its audit entry.
  ExpectOk(Brimhaven({"revert", name, versions[1]}), "");
  EXPECT_EQ(classNow(), 4);
  ExpectOk(Brimhaven({"revert", name, versions[0]}), "");
  EXPECT_EQ(classNow(), 4);
  ExpectOk(Brimhaven({"get", name}), "second\n");
  // Checks the audit entry itself, the source from which a revert takes the class.
  EXPECT_EQ(
      GetItem(kAudit, {{"name", {{"S", name}}}, {"updated_at", {{"N", versions[0]}}}})["class"],
      json({{"N", "4"}}));
}

// Every run ends cleanly although the heartbeat loop still runs when a write command exits.
TEST_F(WriteCommandsTest, RepeatedCreatesExitCleanly) {
  for (int i = 0; i < 30; ++i) {
    // A new name for each run, since create refuses a secret that exists.
    const std::string name = UniqueName("loop");
    ProcessResult result = Brimhaven({"create", name, "v"});
    // The signal is checked first, so that a crash is reported as such and not as an odd exit
    // status.
    ASSERT_EQ(result.signal, 0) << "run " << i << ": " << result.err;
    ASSERT_EQ(result.exit_code, 0) << "run " << i << ": " << result.err;
    ASSERT_EQ(result.out, "Created secret " + name + "\n");
    ASSERT_EQ(result.err, "");
  }
}

}  // namespace
}  // namespace brimhaven::testing
