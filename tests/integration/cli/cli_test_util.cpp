/*
 * Helpers for tests that run the command-line program as a separate process. They start the built
 * binary, or Node scripts that write and read items on its behalf, and check exit code, output and
 * the requests the local stack recorded. Failed expectations are reported through gtest, while a
 * failing script throws.
 */
#include "tests/integration/cli/cli_test_util.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>

#include "tests/support/test_util.h"

namespace brimhaven::testing {

namespace {

std::string ScriptPath(const char* name) {
  return (SourceDir() / "tests" / "integration" / "cli" / name).string();
}

ProcessResult RunNode(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"node", "--no-warnings"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProcess(argv);
}

}  // namespace

ProcessResult Brimhaven(const std::vector<std::string>& args, ProcessOptions options) {
  std::vector<std::string> argv = {(BinaryDir() / "cmd" / "brimhaven-cli" / "brimhaven").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProcess(argv, options);
}

void ExpectVersionFlags(RunProgramFn run, const std::string& version_line) {
  for (const char* flag : {"--version", "-v"}) {
    ProcessResult result = run({flag}, {});
    EXPECT_EQ(result.exit_code, 0) << flag;
    EXPECT_EQ(result.out, version_line) << flag;
    EXPECT_EQ(result.err, "") << flag;
  }
}

// The request log is cleared once and checked once at the end, so a request made by any one of the
// cases fails the test.
void ExpectParseErrorsMakeNoRequest(RunProgramFn run, const std::vector<ParseErrorCase>& cases) {
  TheLocalStack()->Reset();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ProcessResult result = run(c.args, {});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    // Without this, a shorter stderr would make the subtraction below wrap around and substr
    // throw.
    ASSERT_GE(result.err.size(), c.last_line.size());
    EXPECT_EQ(result.err.substr(result.err.size() - c.last_line.size()), c.last_line) << result.err;
  }
  EXPECT_TRUE(TheLocalStack()->Requests().empty());
}

// The process id separates programs, the time separates runs, and the counter separates calls
// within the same millisecond.
std::string UniqueName(const std::string& label) {
  static std::atomic<int> counter{0};
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return "clitest/" + label + "-" + std::to_string(::getpid()) + "-" +
         std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) + "-" +
         std::to_string(counter++);
}

// Takes fields by value, so filling in the defaults leaves the caller's object alone. Values
// already given for env or keyId are kept.
void SealItem(nlohmann::json fields) {
  if (!fields.contains("env")) fields["env"] = "local";
  if (!fields.contains("keyId")) fields["keyId"] = "alias/brimhaven-local";
  ProcessResult result = RunNode({ScriptPath("seal_item.cjs"), fields.dump()});
  if (result.exit_code != 0) {
    throw std::runtime_error("seal_item failed: " + result.err);
  }
}

// Keeps the order of the log. An empty operation matches every operation of the service, and an
// entry lacking a field is treated as having an empty one.
std::vector<nlohmann::json> RequestsOf(const nlohmann::json& requests, const std::string& service,
                                       const std::string& operation) {
  std::vector<nlohmann::json> out;
  for (const auto& request : requests) {
    if (request.value("service", "") != service) continue;
    if (!operation.empty() && request.value("operation", "") != operation) continue;
    out.push_back(request);
  }
  return out;
}

// Throws if the script fails, and also if its output is not valid JSON.
nlohmann::json GetItem(const std::string& table, const nlohmann::json& key) {
  ProcessResult result = RunNode({ScriptPath("get_item.cjs"), table, key.dump()});
  if (result.exit_code != 0) throw std::runtime_error("get_item failed: " + result.err);
  return nlohmann::json::parse(result.out);
}

}  // namespace brimhaven::testing
