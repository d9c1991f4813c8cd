/*
 * Prepares and inspects the data behind the admin tool's tests. Environments and page limits go
 * through the local stack's own admin requests, while items and table descriptions go through a
 * Node script run as a child process. The tool itself is started from the build directory.
 */
#include "tests/integration/admin/admin_test_util.h"

#include <unistd.h>

#include <atomic>
#include <stdexcept>

#include "tests/support/local_stack.h"
#include "tests/support/test_util.h"

namespace brimhaven::testing {

namespace {

// Any exit code but 0 becomes an exception carrying the script's stderr, so callers can use the
// output without checking it.
ProcessResult RunDynamoScript(std::vector<std::string> args) {
  std::vector<std::string> argv = {
      "node", "--no-warnings",
      (SourceDir() / "tests" / "integration" / "admin" / "dynamodb.cjs").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessResult result = RunProcess(argv);
  if (result.exit_code != 0) throw std::runtime_error("dynamodb.cjs failed: " + result.err);
  return result;
}

}  // namespace

// Hands back the result whatever the exit code, so tests can also examine runs that fail.
ProcessResult BrimhavenAdmin(const std::vector<std::string>& args, ProcessOptions options) {
  std::vector<std::string> argv = {
      (BinaryDir() / "cmd" / "brimhaven-admin" / "brimhaven-admin").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProcess(argv, options);
}

std::string NewEnvironment(const std::string& label, const std::vector<std::string>& tables,
                           const std::string& keyId) {
  // The process id separates test programs running side by side and the counter separates calls
  // within one: label "x" in process 42 first gives admintest-x-42-0.
  static std::atomic<int> counter{0};
  const std::string name =
      "admintest-" + label + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  TheLocalStack()->Admin("POST", "/_local/environments",
                         {{"name", name}, {"tables", tables}, {"keyId", keyId}});
  return name;
}

void PutItems(const std::string& table, const nlohmann::json& items) {
  RunDynamoScript({"put", table, items.dump()});
}

nlohmann::json SecretItem(const std::string& name, bool tombstone) {
  // For "app/key" the namespace is "app". Without a slash, find returns npos and substr keeps the
  // whole name.
  const auto slash = name.find('/');
  // Numbers are written as strings under N, as DynamoDB's attribute-value JSON requires.
  return {
      {"name", {{"S", name}}},
      {"namespace", {{"S", name.substr(0, slash)}}},
      {"updated_at", {{"N", "1700000000"}}},
      {"value", {{"S", "c2VhbGVkIHZhbHVl"}}},
      {"key", {{"S", "ZW5jcnlwdGVkIGtleQ=="}}},
      {"key_arn",
       {{"S", "arn:aws:kms:us-west-2:000000000000:key/0b5e6a3c-4d1f-4e8a-9c27-6f3d2b1a0e01"}}},
      {"tombstone", {{"BOOL", tombstone}}},
      {"do_not_broadcast", {{"BOOL", false}}},
      {"class", {{"N", "2"}}},
      {"cross_env", {{"BOOL", false}}},
      {"selected_at", {{"N", "0"}}},
  };
}

nlohmann::json DescribeTables(const std::vector<std::string>& tables) {
  std::vector<std::string> args = {"describe"};
  args.insert(args.end(), tables.begin(), tables.end());
  return nlohmann::json::parse(RunDynamoScript(args).out);
}

void SetPageLimits(const nlohmann::json& limits) {
  TheLocalStack()->Admin("PUT", "/_local/dynamodb-pages", limits);
}

}  // namespace brimhaven::testing
