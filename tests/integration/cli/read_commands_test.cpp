// The read commands end to end: the built tool against the local stack, reading items sealed by
// an independent implementation of the stored format.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/integration/cli/cli_test_util.h"
#include "tests/support/local_stack.h"
#include "tests/support/test_util.h"

namespace brimhaven::testing {
namespace {

// Resets the shared stack before each test, so the exact request counts below do not pick up
// another test's traffic. Stored secrets outlive a Reset, which lets tests seal first and reset
// again; UniqueName keeps their names apart.
class ReadCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { TheLocalStack()->Reset(); }
};

// Packs three bytes into 24 bits and writes them as four 6-bit digits, padding a short tail with
// "=". One byte "x" (0x78) gives the digits 30 and 0, so "eA==". Empty input gives an empty
// string.
std::string Base64(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size() - 2 would wrap around for inputs under two bytes. On
  // leaving the loop, zero, one or two bytes remain.
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts to unsigned char matter for bytes from 0x80 up: where char is signed, 0xff would
    // widen to a negative number and spoil the higher bits.
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += alphabet[(v >> s) & 63];
  }
  if (i + 1 == bytes.size()) {
    // One byte left: its 8 bits fill one digit and the top 2 bits of a second.
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    // Two bytes left: 16 bits take three digits, the last holding 4 bits. "ab" gives the digits
    // 24, 22 and 8, so "YWI=".
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += "=";
  }
  return out;
}

// Seals `plaintext` as the version `updated_at` of `name`. The three fields set here win over the
// same keys in `extra`, which passes on further sealer fields such as "class", "tombstone" or
// "main". The plaintext travels as Base64 because a JSON string cannot carry arbitrary bytes such
// as 0xff.
void Seal(const std::string& name, const std::string& plaintext, std::int64_t updated_at,
          nlohmann::json extra = nlohmann::json::object()) {
  extra["name"] = name;
  extra["plaintextBase64"] = Base64(plaintext);
  extra["updatedAt"] = updated_at;
  SealItem(extra);
}

TEST_F(ReadCommandsTest, GetPrintsThePlaintextOfAnIndependentlySealedValue) {
  const std::string name = UniqueName("get");
  const std::string value = std::string("line one\nbinary \x01\xff\x00 end\n", 22);
  Seal(name, value, 1700000000);

  ProcessResult plain = Brimhaven({"get", name});
  EXPECT_EQ(plain.exit_code, 0) << plain.err;
  // Without -n, get adds exactly one line break after the value.
  EXPECT_EQ(plain.out, value + "\n");
  EXPECT_EQ(plain.err, "");

  // -n: nothing after the bytes; a trailing line break of the value stays.
  ProcessResult bare = Brimhaven({"get", "-n", name});
  EXPECT_EQ(bare.exit_code, 0) << bare.err;
  EXPECT_EQ(bare.out, value);

  // The reads this makes, in order.
  auto requests = TheLocalStack()->Requests();
  auto queries = RequestsOf(requests, "dynamodb", "Query");
  // Two runs of get came before this, and each makes one Query, one Decrypt and one identity
  // lookup, hence 2 of each.
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_EQ(queries[0]["params"]["TableName"], "brimhaven-local");
  EXPECT_EQ(queries[0]["params"]["ConsistentRead"], true);
  EXPECT_EQ(RequestsOf(requests, "kms", "Decrypt").size(), 2u);
  EXPECT_EQ(RequestsOf(requests, "sts", "GetCallerIdentity").size(), 2u);
}

TEST_F(ReadCommandsTest, VersionsAreListedNewestFirstAndReadByVersionFlag) {
  const std::string name = UniqueName("versions");
  // Twelve versions in the audit table, the newest also in the main table.
  for (int i = 0; i < 12; ++i) {
    // True only for the last round, i == 11, so version 1700000011 is the one a plain get would
    // find.
    nlohmann::json extra = {{"main", i == 11}};
    Seal(name, "value " + std::to_string(i), 1700000000 + i, extra);
  }

  ProcessResult versions = Brimhaven({"get-versions", name});
  EXPECT_EQ(versions.exit_code, 0) << versions.err;
  std::string expected;
  // Counts down from 1700000011 to 1700000002, which is ten lines; the two oldest versions do not
  // appear.
  for (int i = 11; i >= 2; --i) expected += std::to_string(1700000000 + i) + "\n";
  EXPECT_EQ(versions.out, expected);  // only the first page of ten

  // --version before or after the name, with both spellings, reads the same version.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"get", "--version", "1700000003", name},
           {"get", name, "-version=1700000003"},
       }) {
    // Version 1700000003 was sealed with "main" false, so its value can only come from the audit
    // table.
    ProcessResult got = Brimhaven(args);
    EXPECT_EQ(got.exit_code, 0) << got.err;
    EXPECT_EQ(got.out, "value 3\n");
  }
  // Version 0 is the current version.
  ProcessResult current = Brimhaven({"get", "--version", "0", name});
  EXPECT_EQ(current.out, "value 11\n");
}

// Pins the printed record byte for byte, including the order of the keys and the tab indent. It
// holds neither the plaintext nor the ciphertext.
TEST_F(ReadCommandsTest, GetEncryptedPrintsTheRecordAsTabIndentedJsonWithoutPlaintext) {
  const std::string name = UniqueName("encrypted");
  Seal(name, "not shown", 1700000123, {{"class", 2}});
  // The second argument is accepted and has no effect on the output.
  ProcessResult result = Brimhaven({"get-encrypted", name, "ignored-extra"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::string expected = "{\n\t\"name\": \"" + name +
                               "\",\n"
                               "\t\"updated_at\": 1700000123,\n"
                               "\t\"do_not_broadcast\": false,\n"
                               "\t\"tombstone\": false,\n"
                               "\t\"cross_env\": false,\n"
                               "\t\"key_arn\": \"arn:aws:kms:us-west-2:000000000000:key/"
                               "0b5e6a3c-4d1f-4e8a-9c27-6f3d2b1a0e01\",\n"
                               "\t\"class\": 2,\n"
                               "\t\"ActionUser\": \"\"\n"
                               "}\n";
  EXPECT_EQ(result.out, expected);
  // The command shows stored metadata, so it works without asking KMS to decrypt.
  EXPECT_EQ(RequestsOf(TheLocalStack()->Requests(), "kms", "Decrypt").size(), 0u);
}

// Prepares one secret for each way a read can fail, then runs each read command against them.
// Every failure must leave stdout empty and exit 1.
TEST_F(ReadCommandsTest, FailuresGiveTheirMessageOnStderrAndStatusOne) {
  const std::string missing = UniqueName("missing");
  const std::string tombstoned = UniqueName("tombstoned");
  Seal(tombstoned, "gone", 1700000000, {{"tombstone", true}});
  const std::string bad_value = UniqueName("badvalue");
  // The stored value is not Base64, so the read fails at decoding, before any decryption.
  Seal(bad_value, "x", 1700000000, {{"rawValue", "***not base64***"}});
  const std::string wrong_context = UniqueName("context");
  // The data key is bound to a context with another time than the item's own. KMS decrypts only
  // with the same encryption context, so it refuses the key.
  Seal(wrong_context, "x", 1700000000, {{"contextUpdatedAt", 1600000000}});

  // The wording depends on the command. For a tombstoned secret, get and get-encrypted name the
  // tombstone, while get-versions reports it as not found. For the wrong context, a plain get adds
  // a prefix and a space before the line break, which get with --version does not.
  const struct {
    std::vector<std::string> args;
    std::string message;  // whole stderr, or a prefix when it ends in "*"
  } cases[] = {
      {{"get"}, "Missing secret name\n"},
      {{"get-versions"}, "Missing secret name\n"},
      {{"get-encrypted"}, "Missing secret name\n"},
      {{"get", missing}, "Secret '" + missing + "' not found.\n"},
      {{"get", "--version", "1700000000", missing}, "Secret '" + missing + "' not found.\n"},
      {{"get-versions", missing}, "Secret '" + missing + "' not found.\n"},
      {{"get-encrypted", missing}, "Secret '" + missing + "' not found.\n"},
      {{"get", tombstoned},
       "Failed to fetch secret " + tombstoned + ". Error was: Secret has been tombstoned\n"},
      {{"get-encrypted", tombstoned}, "Secret has been tombstoned\n"},
      {{"get-versions", tombstoned}, "Secret '" + tombstoned + "' not found.\n"},
      {{"get", bad_value},
       "Failed to fetch secret " + bad_value +
           ". Error was: error base64 decoding ciphertext for secret " + bad_value + ": *"},
      {{"get-encrypted", bad_value},
       "error base64 decoding ciphertext for secret " + bad_value + ": *"},
      {{"get", wrong_context},
       "Failed to decrypt secret " + wrong_context + ". Error was: unable to decrypt data key \n"},
      {{"get", "--version", "1700000000", wrong_context}, "unable to decrypt data key\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ProcessResult result = Brimhaven(c.args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    // A final "*" is a marker of this table, not part of the message: the text before it must
    // match and the rest may vary, as long as stderr ends in a line break.
    if (!c.message.empty() && c.message.back() == '*') {
      std::string prefix = c.message.substr(0, c.message.size() - 1);
      EXPECT_EQ(result.err.substr(0, prefix.size()), prefix) << result.err;
      EXPECT_EQ(result.err.back(), '\n');
    } else {
      EXPECT_EQ(result.err, c.message);
    }
  }
}

TEST_F(ReadCommandsTest, AServiceFailureIsReportedWithTheServiceErrorText) {
  const std::string name = UniqueName("throttled");
  Seal(name, "x", 1700000000);
  // Set after the secret is sealed, so it hits the Query of the command under test.
  TheLocalStack()->InjectFault("dynamodb", "Query", 10, "throttle");
  ProcessResult result = Brimhaven({"get", name});
  // Cleared before the checks so that no fault is left on the stack for the next test.
  TheLocalStack()->ClearFaults();
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  // rfind with position 0 can match only at the start, so this is a test for a prefix.
  EXPECT_EQ(result.err.rfind("Failed to fetch secret " + name +
                                 ". Error was: ProvisionedThroughputExceededException: ",
                             0),
            0u)
      << result.err;
  EXPECT_EQ(result.err.back(), '\n');
}

TEST_F(ReadCommandsTest, RoleFlagActsAsTheRoleWhileTheActingUserStaysTheBaseIdentity) {
  const std::string name = UniqueName("role");
  Seal(name, "as role", 1700000000);
  // Drops whatever sealing recorded, so the log below starts with the command's own requests.
  TheLocalStack()->Reset();
  const std::string role = "arn:aws:iam::000000000000:role/cli-reader";
  ProcessResult result = Brimhaven({"get", name, "--role-arn", role});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "as role\n");

  auto assumed = TheLocalStack()->AssumedRoles();
  const nlohmann::json* grant = nullptr;
  // Picks the grant by its ARN because a run may assume other roles too, such as the one that
  // reads the environment's document. The pointer refers into `assumed`, which must outlive its
  // use.
  for (const auto& entry : assumed) {
    if (entry["roleArn"] == role) grant = &entry;
  }
  ASSERT_NE(grant, nullptr) << assumed.dump(1);
  // The role was assumed by the base identity itself, not through another role.
  EXPECT_EQ((*grant)["callerArn"], kLocalUserArn);

  auto requests = TheLocalStack()->Requests();
  // The identity lookup uses the base credentials; the table read and decryption use the role's.
  auto identity = RequestsOf(requests, "sts", "GetCallerIdentity");
  ASSERT_FALSE(identity.empty());
  // The first lookup is signed with the base key, which is how the acting user stays the person
  // and not the role.
  EXPECT_EQ(identity.front()["accessKeyId"], kLocalUserKey);
  for (const char* op : {"Query"}) {
    auto reads = RequestsOf(requests, "dynamodb", op);
    ASSERT_EQ(reads.size(), 1u);
    // The stack issues a key with each grant, so finding that key on the Query shows that the read
    // was made as this role.
    EXPECT_EQ(reads[0]["accessKeyId"], (*grant)["issuedAccessKeyId"]);
  }
  auto decrypts = RequestsOf(requests, "kms", "Decrypt");
  ASSERT_EQ(decrypts.size(), 1u);
  EXPECT_EQ(decrypts[0]["accessKeyId"], (*grant)["issuedAccessKeyId"]);

  // The environment variable does the same.
  TheLocalStack()->Reset();
  ProcessOptions options;
  options.env["BRIMHAVEN_ROLE_ARN"] = role;
  result = Brimhaven({"get", name}, options);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // Looks for a new grant of the same role after the second Reset, since the flag is absent from
  // this run.
  bool assumed_again = false;
  for (const auto& entry : TheLocalStack()->AssumedRoles())
    assumed_again |= entry["roleArn"] == role;
  EXPECT_TRUE(assumed_again);
}

TEST_F(ReadCommandsTest, ProfileFlagWinsOverItsEnvironmentVariable) {
  const std::string name = UniqueName("profile");
  Seal(name, "by profile", 1700000000);
  TempDir dir;
  // Two profiles with different keys, so the access key on a request tells which profile signed
  // it.
  auto credentials = dir.WriteFile("credentials",
                                   "[other]\naws_access_key_id = AKIDLOCALOTHER\n"
                                   "aws_secret_access_key = local-other-secret\n"
                                   "[denied]\naws_access_key_id = AKIDLOCALDENIED\n"
                                   "aws_secret_access_key = local-denied-secret\n");
  ProcessOptions options;
  options.env["AWS_SHARED_CREDENTIALS_FILE"] = credentials.string();
  // Names a file that does not exist, so no AWS config of the machine running the test can add or
  // change a profile.
  options.env["AWS_CONFIG_FILE"] = (dir.path() / "no-config").string();
  // If the variable won over -p, the requests would carry AKIDLOCALDENIED and the check on the key
  // would fail.
  options.env["BRIMHAVEN_AWS_PROFILE"] = "denied";
  TheLocalStack()->Reset();
  ProcessResult result = Brimhaven({"get", "-p", "other", name}, options);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "by profile\n");
  // The identity, the table read and the decryption use the profile's credentials. (The
  // environment's document is read with the default chain, whatever the profile.)
  auto requests = TheLocalStack()->Requests();
  for (const auto& [service, operation] : std::vector<std::pair<std::string, std::string>>{
           {"sts", "GetCallerIdentity"}, {"dynamodb", "Query"}, {"kms", "Decrypt"}}) {
    auto sent = RequestsOf(requests, service, operation);
    // Without this check the loop below would pass for an operation that was never called.
    ASSERT_FALSE(sent.empty()) << operation;
    for (const auto& request : sent) EXPECT_EQ(request["accessKeyId"], "AKIDLOCALOTHER");
  }
}

// An endpoint that takes the request and does not answer: the command ends once the operation's
// time is up, naming the service and the operation.
TEST_F(ReadCommandsTest, AStalledEndpointEndsTheCommandWithinTheOperationTimeout) {
  const std::string name = UniqueName("stalled");
  Seal(name, "x", 1700000000);
  // The delay is far longer than the one second allowed through AWS_OPERATION_TIMEOUT, so the
  // command's own limit ends the wait. That limit spans all tries together, as the message says,
  // and does not start again for each retry.
  TheLocalStack()->InjectFault("dynamodb", "Query", 10, "delay", 30000);
  ProcessOptions options;
  options.env["AWS_OPERATION_TIMEOUT"] = "1";
  ProcessResult result = Brimhaven({"get", name}, options);
  TheLocalStack()->ClearFaults();
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("dynamodb Query: no answer within 1s, retries included "
                            "(AWS_OPERATION_TIMEOUT): "),
            std::string::npos)
      << result.err;
}

// The tool loads the environment's document before it looks at a secret, so a missing document
// ends the run whatever name is asked for; "a/b" need not exist.
TEST_F(ReadCommandsTest, AnEnvironmentWithoutDocumentEndsConstructionWithADatedLine) {
  ProcessOptions options;
  options.env["BRIMHAVEN_ENVIRONMENT"] = "nosuchenv";
  ProcessResult result = Brimhaven({"get", "a/b"}, options);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  // The time stamp is matched by its shape alone. The tail uses [\s\S] because "." does not match
  // a line break in this regex grammar, and the service's error text may hold some.
  std::regex dated(
      R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} object: qzt-brimhaven/brimhaven-configs/nosuchenv\.json does not exist\. err: NoSuchKey: [\s\S]*\n$)");
  EXPECT_TRUE(std::regex_search(result.err, dated)) << result.err;
  // The flag wins over the variable.
  ProcessResult flagged = Brimhaven({"get-versions", "-e", "local", UniqueName("x")}, options);
  // The same options still name the missing environment. Getting as far as a "Secret '...' not
  // found" message shows that the document of "local" was loaded instead.
  EXPECT_EQ(flagged.err.rfind("Secret '", 0), 0u) << flagged.err;
}

// A standard stream closed at start stays closed: what is written to it fails as any failed
// write does, and no library descriptor opened meanwhile receives it.
TEST_F(ReadCommandsTest, ClosedStandardStreamsFailLoudlyAndLeakNothing) {
  const std::string name = UniqueName("closed");
  Seal(name, "closed-stream value", 1700000000);
  // Closing stdin matters only to put, the one command here that reads it. With stderr closed the
  // message is lost but the status still tells the result: 0 for a value found, 1 for a missing
  // one.
  static const struct {
    int closed;
    std::vector<std::string> args;
    int status;
    const char* out;  // %s: the name
    const char* err;
  } cases[] = {
      // Before, libcurl's socket pair took descriptor 1 and the plaintext went into it: status 0.
      {1, {"get", "NAME"}, 1, "", "write standard output: Bad file descriptor\n"},
      {2, {"get", "NAME"}, 0, "closed-stream value\n", ""},
      {2, {"get", "NAME-missing"}, 1, "", ""},
      {0, {"get", "NAME"}, 0, "closed-stream value\n", ""},
      {0,
       {"put", "NAME-put"},
       1,
       "",
       "Listening on STDIN for secret value.\nread standard input: Bad file descriptor\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    // Swaps the four characters of "NAME" for the real name and keeps any suffix, so
    // "NAME-missing" becomes a name that was never stored. Each case must therefore have its name
    // at index 1, beginning with "NAME".
    args[1].replace(0, 4, name);
    SCOPED_TRACE(std::to_string(c.closed) + " closed: " + args[0] + " " + args[1]);
    // Cleared for each case, so a write found at the end belongs to this case.
    TheLocalStack()->ClearRequests();
    ProcessOptions options;
    options.closed_descriptor = c.closed;
    ProcessResult result = Brimhaven(args, options);
    // The command must exit by itself; being killed by a signal would not count as a reported
    // failure.
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_code, c.status) << result.err;
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    // Matters most for put: a failed read of stdin must not be taken for an empty value and
    // stored.
    EXPECT_TRUE(RequestsOf(TheLocalStack()->Requests(), "dynamodb", "PutItem").empty());
  }
}

// Every run ends cleanly, with the heartbeat loop (and, for get, the clean-up) in flight.
TEST_F(ReadCommandsTest, RepeatedRunsExitCleanly) {
  const std::string name = UniqueName("loop");
  Seal(name, "again", 1700000000);
  // 30 rounds of two commands make 60 runs, enough to give a rare race at exit a chance to show.
  // The ASSERTs stop at the first bad run, and the message gives its round and command.
  for (int i = 0; i < 30; ++i) {
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"get", name}, {"get-versions", name}}) {
      ProcessResult result = Brimhaven(args);
      // Checked before the exit code, because a process killed by a signal has no exit status of
      // its own.
      ASSERT_EQ(result.signal, 0) << "run " << i << " " << args[0] << ": " << result.err;
      ASSERT_FALSE(result.timed_out);
      ASSERT_EQ(result.exit_code, 0) << "run " << i << " " << args[0] << ": " << result.err;
      ASSERT_EQ(result.err, "");
    }
  }
}

}  // namespace
}  // namespace brimhaven::testing
