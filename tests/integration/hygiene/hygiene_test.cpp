// Secret hygiene: with known plaintexts, every command of the tool, and every operation of the
// library under its most verbose logging, must leave the plaintexts, the data keys that sealed
// them and the caller's secret access key out of everything they show or send: standard output
// (but for `get`'s own), standard error, log lines, error texts and the requests the stack
// recorded (where only the sealed value may carry a version).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "aws/client/session.h"
#include "aws/services/dynamodb/client.h"
#include "aws/services/kms/client.h"
#include "core/base64.h"
#include "logging/stream_logger.h"
#include "manager/manager.h"
#include "tests/integration/cli/cli_test_util.h"
#include "tests/support/local_stack.h"
#include "tests/support/test_util.h"

namespace brimhaven::testing {
namespace {

using nlohmann::json;

// AddDataKeysOf reads this table as well as the audit one, so a key blob that reached just one of
// the two is still found.
const std::string kMain = "brimhaven-local";

// A fault rule as the stack's admin API takes it.
void InjectFault(const LocalStack& stack, const json& rule) {
  // A persistent rule has to be lifted with ClearFaults() before the next step that should
  // succeed, as the tests below do.
  stack.Admin("POST", "/_local/faults", rule);
}

const std::string kAudit = "brimhaven-local_audit";

// Writes two digits per byte, high half first: 0xb6 becomes "b6" or "B6", depending on `digits`,
// which must hold 16 characters. The loop variable is unsigned because a signed char of 0x80 or
// more would shift to a negative index.
std::string Hex(const std::string& bytes, const char* digits) {
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// What must appear nowhere, each under a label for the failure message.
class Needles {
 public:
  // Registers the raw bytes and three encodings of them, each under its own label. `bytes` must
  // not be empty: find() reports an empty needle at position 0, so every later search would fail.
  void AddSecret(const std::string& label, const std::string& bytes) {
    needles_[label] = bytes;
    needles_[label + " (base64)"] = Base64Encode(bytes);
    needles_[label + " (hex)"] = Hex(bytes, "0123456789abcdef");
    needles_[label + " (HEX)"] = Hex(bytes, "0123456789ABCDEF");
  }

  // Every data key that sealed a version of `name`: the key blobs stored in its audit entries
  // and main item, opened by KMS under their encryption context.
  void AddDataKeysOf(const std::string& name) {
    // An item of the main table normally repeats a stamp already met in the audit table. It then
    // gets the same label, so the key is stored once and counted once.
    AddDataKeysIn(kAudit, name);
    AddDataKeysIn(kMain, name);
  }

  void AddDataKeysIn(const std::string& table, const std::string& name) {
    auto session = aws::client::Session::New(aws::Config{});
    ASSERT_OK(session);
    aws::dynamodb::Client dynamo(*session);
    aws::kms::Client kms(*session);
    aws::dynamodb::QueryInput query;
    query.TableName = table;
    query.KeyConditionExpression = "#n = :n";
    query.ExpressionAttributeNames = {{"#n", "name"}};
    query.ExpressionAttributeValues = {{":n", aws::dynamodb::AttributeValue::S(name)}};
    query.ConsistentRead = true;
    auto versions = dynamo.Query(query, closer::Background());
    ASSERT_OK(versions);
    for (const auto& item : versions->Items) {
      const std::string* key = item.at("key").GetS();
      const std::string* updatedAt = item.at("updated_at").GetN();
      ASSERT_TRUE(key && updatedAt);
      auto blob = Base64Decode(*key, Base64Mode::kWire);
      ASSERT_OK(blob);
      aws::kms::DecryptInput input;
      input.CiphertextBlob = *blob;
      input.EncryptionContext = {{"name", name}, {"updated_at", *updatedAt}};
      auto opened = kms.Decrypt(input, closer::Background());
      ASSERT_OK(opened);
      const std::string label = "data key of " + name + "@" + *updatedAt;
      if (needles_.count(label) == 0) ++data_keys_;
      AddSecret(label, std::string(opened->Plaintext.begin(), opened->Plaintext.end()));
    }
  }

  // EXPECT lets the search go on after a hit, so one run reports all the leaks. The message gives
  // the label and not the needle, which keeps the secret out of the test's own output.
  void ExpectAbsentFrom(const std::string& haystack, const std::string& where) const {
    for (const auto& [label, needle] : needles_) {
      EXPECT_EQ(haystack.find(needle), std::string::npos) << label << " found in " << where;
    }
  }

  int data_keys() const { return data_keys_; }

 private:
  std::map<std::string, std::string> needles_;
  // Counts distinct name@updated_at pairs, not entries of needles_, where each key takes up four.
  int data_keys_ = 0;
};

// The four plaintexts differ, so the label in a failure message tells which write leaked.
const std::string kCreated = "hygiene-created-3f9a1c77e0";
const std::string kUpdated = "hygiene-updated-b62d04e9aa";
const std::string kPut = "hygiene-put-5c1e8a3d0f42";
const std::string kPiped = "hygiene-piped-91f0c2e7d3b5\n";

// Starts each test with the secrets known in advance. Data keys exist only once something has been
// sealed, so the tests add them after their writes and before their searches.
class HygieneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TheLocalStack()->Reset();
    needles_.AddSecret("plaintext created", kCreated);
    needles_.AddSecret("plaintext updated", kUpdated);
    needles_.AddSecret("plaintext put", kPut);
    needles_.AddSecret("plaintext piped", kPiped);
    needles_.AddSecret("secret access key", TheLocalStack()->secret_access_key());
  }

  Needles needles_;
};

TEST_F(HygieneTest, EveryCommandKeepsSecretsOutOfItsOutputAndRequests) {
  auto* stack = TheLocalStack();
  const std::string name = UniqueName("hygiene") + "/db";
  const std::string copy = UniqueName("hygiene-copy") + "/db";
  const std::string piped = UniqueName("hygiene-piped") + "/db";

  struct Run {
    std::vector<std::string> args;
    std::string stdin_data;
    std::string expected_out;  // only get prints a secret
    bool failing = false;
  };
  std::vector<Run> runs = {
      {{"create", name, kCreated}, "", "Created secret " + name + "\n"},
      {{"get", name}, "", kCreated + "\n"},
      {{"update", name, kUpdated}, "", "Updated secret " + name + "\n"},
      {{"get-versions", name}, "", ""},
      {{"get-encrypted", name}, "", ""},
      {{"put", name, kPut}, "", "Put secret " + name + "\n"},
      {{"put", piped}, kPiped, "Put secret " + piped + "\n"},
      {{"copy", name, copy}, "", "Copied secret " + name + " to " + copy + "\n"},
      {{"get", copy}, "", kPut + "\n"},
  };
  std::vector<ProcessResult> results;
  for (const auto& run : runs) {
    ProcessOptions options;
    options.stdin_data = run.stdin_data;
    results.push_back(Brimhaven(run.args, options));
  }
  // Revert to the first version, whose stamp get-versions printed last.
  const std::string versions = results[3].out;
  ASSERT_GE(versions.size(), 2u);
  std::string first = versions.substr(0, versions.size() - 1);
  first = first.substr(first.rfind('\n') + 1);
  runs.push_back({{"revert", name, first}, "", ""});
  results.push_back(Brimhaven(runs.back().args));
  runs.push_back({{"get", name, "--version", first}, "", kCreated + "\n"});
  results.push_back(Brimhaven(runs.back().args));

  // Failures part-way, whose error texts carry service errors: the audit write of a create and
  // of an update fail for good.
  const std::string failed = UniqueName("hygiene-failed") + "/db";
  for (const char* command : {"create", "update"}) {
    const std::string target = std::string(command) == "create" ? failed : name;
    InjectFault(*stack, {{"service", "dynamodb"},
                         {"params", {{"TableName", kAudit}}},
                         {"operation", std::string(command) == "create" ? "PutItem" : "UpdateItem"},
                         {"kind", "500"},
                         {"persistent", true}});
    runs.push_back({{command, target, kCreated}, "", "", true});
    results.push_back(
        Brimhaven(runs.back().args, {.stdin_data = "", .env = {{"AWS_MAX_ATTEMPTS", "1"}}}));
    stack->ClearFaults();
  }

  for (const auto& n : {name, copy, piped, failed}) needles_.AddDataKeysOf(n);
  // name: created, updated, put; one each for copy and piped. The create and the update that
  // failed stored nothing: the claim of their version was their first write.
  EXPECT_EQ(needles_.data_keys(), 5);

  for (std::size_t i = 0; i < runs.size(); ++i) {
    const std::string label = runs[i].args[0] + " #" + std::to_string(i);
    SCOPED_TRACE(label);
    const ProcessResult& result = results[i];
    if (runs[i].failing) {
      EXPECT_EQ(result.exit_code, 1) << result.err;
      EXPECT_NE(result.err.find("Error writing to " + kAudit), std::string::npos) << result.err;
    } else {
      EXPECT_EQ(result.exit_code, 0) << result.err;
      EXPECT_EQ(result.err, "");
    }
    if (runs[i].args[0] == "get") {
      EXPECT_EQ(result.out, runs[i].expected_out);
    } else {
      if (!runs[i].expected_out.empty()) {
        EXPECT_EQ(result.out, runs[i].expected_out);
      }
      needles_.ExpectAbsentFrom(result.out, label + " stdout");
    }
    needles_.ExpectAbsentFrom(result.err, label + " stderr");
  }
  const json requests = stack->Requests();
  EXPECT_GT(requests.size(), 40u);
  for (const auto& request : requests) {
    needles_.ExpectAbsentFrom(request.dump(), "request " + request.value("service", "") + "." +
                                                  request.value("operation", ""));
  }
  needles_.ExpectAbsentFrom(stack->Heartbeats().dump(), "heartbeats");
  needles_.ExpectAbsentFrom(stack->Metrics().dump(), "metrics");
}

// The library's most verbose logging: every operation, and failing ones, with a debug logger.
TEST_F(HygieneTest, LibraryDebugLogsAndErrorsCarryNoSecret) {
  auto* stack = TheLocalStack();
  // With a single attempt the injected errors come back at once.
  ScopedEnv oneAttempt("AWS_MAX_ATTEMPTS", "1");
  std::FILE* logFile = std::tmpfile();
  ASSERT_NE(logFile, nullptr);
  const std::string name = UniqueName("hygiene-lib") + "/db";
  const std::string copy = UniqueName("hygiene-lib-copy") + "/db";
  std::vector<std::string> errors;
  {
    manager::Config cfg;
    cfg.Environment = "local";
    cfg.ServiceName = "hygiene-test";
    // The logger writes to logFile, so the file is read and closed only after the block that holds
    // the manager has ended.
    cfg.Logger = std::make_shared<logging::StreamLogger>(logging::Level::kDebug, logFile);
    auto m = manager::Manager::New(cfg);
    // Successes are dropped, so the count of 3 checked below also proves that all three bad calls
    // failed.
    auto note = [&](const Error& err) {
      if (!err.ok()) errors.push_back(err.message());
    };

    manager::Secret created;
    created.Name = name;
    created.Plaintext = SecureBytes(kCreated.begin(), kCreated.end());
    ASSERT_OK(m->Post(created));
    auto got = m->Get(name);
    ASSERT_OK(got);
    ASSERT_TRUE(*got);
    EXPECT_EQ(std::string((*got)->Plaintext.begin(), (*got)->Plaintext.end()), kCreated);

    manager::PatchInput patch;
    patch.Name = name;
    patch.Plaintext = SecureBytes(kUpdated.begin(), kUpdated.end());
    ASSERT_OK(m->Patch(patch));
    manager::Secret put;
    put.Name = name;
    put.Plaintext = SecureBytes(kPut.begin(), kPut.end());
    ASSERT_OK(m->Put(put));
    auto versions = m->GetVersionsEncrypted(name, 10, 0);
    ASSERT_OK(versions);
    ASSERT_EQ(versions->Secrets.size(), 3u);
    // Versions come newest first, so back() is the one written by Post and front() the one written
    // by Put.
    ASSERT_OK(m->GetVersion(name, versions->Secrets.back().UpdatedAt));
    ASSERT_OK(m->Revert(name, versions->Secrets.back().UpdatedAt));
    ASSERT_OK(m->Copy(name, copy));

    // Failures: a sealing write and a read under persistent faults, and bad input.
    InjectFault(
        *stack,
        {{"service", "dynamodb"}, {"operation", "PutItem"}, {"kind", "500"}, {"persistent", true}});
    manager::Secret failing;
    failing.Name = name;
    failing.Plaintext = SecureBytes(kPut.begin(), kPut.end());
    note(m->Put(failing));
    stack->ClearFaults();
    InjectFault(*stack, {{"service", "kms"},
                         {"operation", "Decrypt"},
                         {"kind", "error"},
                         {"code", "InvalidCiphertextException"},
                         {"persistent", true}});
    auto unreadable = m->GetVersion(name, versions->Secrets.front().UpdatedAt);
    note(unreadable.error());
    stack->ClearFaults();
    // The faults are lifted before this call, so its error comes from the stamp 0 itself.
    note(m->Revert(name, 0));
    EXPECT_EQ(errors.size(), 3u);
    // Sends the pending heartbeat while the logger and the request record can still take in what
    // it produces.
    m->FlushHeartbeat(closer::Background());
    ASSERT_OK(m->CleanUp());
  }
  for (const char* n : {name.c_str(), copy.c_str()}) needles_.AddDataKeysOf(n);

  // A stream that was written to must be flushed or repositioned before it is read.
  std::fflush(logFile);
  std::rewind(logFile);
  std::string log;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, logFile)) > 0;)
    log.append(buffer, n);
  std::fclose(logFile);
  // Guards the search below, which would pass on an empty log.
  EXPECT_NE(log.find("DEBUG"), std::string::npos) << "the debug logger wrote nothing";
  needles_.ExpectAbsentFrom(log, "the debug log");
  for (const auto& error : errors) needles_.ExpectAbsentFrom(error, "error \"" + error + "\"");
  for (const auto& request : stack->Requests()) {
    needles_.ExpectAbsentFrom(request.dump(), "request " + request.value("operation", ""));
  }
}

}  // namespace
}  // namespace brimhaven::testing
