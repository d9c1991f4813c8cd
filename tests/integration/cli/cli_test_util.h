#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/local_stack.h"
#include "tests/support/process.h"

namespace brimhaven::testing {

// The identity behind the stack's default credentials.
inline constexpr const char* kLocalUserArn = "arn:aws:iam::000000000000:user/local-user";
inline constexpr const char* kLocalUserKey = "AKIDLOCALUSER";

// Runs the built tool with the stack's environment (inherited from this process).
ProcessResult Brimhaven(const std::vector<std::string>& args, ProcessOptions options = {});

// How a test runs one of the two programs (Brimhaven, BrimhavenAdmin).
using RunProgramFn = ProcessResult (*)(const std::vector<std::string>& args,
                                       ProcessOptions options);

// `--version` and `-v` print `version_line` on stdout, nothing on stderr, and exit 0.
void ExpectVersionFlags(RunProgramFn run, const std::string& version_line);

// A command line that does not parse: exit 1, nothing on stdout, stderr ends with `last_line`.
struct ParseErrorCase {
  std::vector<std::string> args;
  std::string last_line;
};
// Runs each case on a reset stack and checks that none of them sent a request.
void ExpectParseErrorsMakeNoRequest(RunProgramFn run, const std::vector<ParseErrorCase>& cases);

// A name no other test uses, under the namespace "clitest".
std::string UniqueName(const std::string& label);

// Seals and stores a version with the independent sealer (seal_item.cjs); `fields` as documented
// there. name, env ("local") and keyId ("alias/brimhaven-local") get defaults.
void SealItem(nlohmann::json fields);

// Recorded requests of one service and operation, in order.
std::vector<nlohmann::json> RequestsOf(const nlohmann::json& requests, const std::string& service,
                                       const std::string& operation = "");

// Reads one item with a consistent GetItem through the stack's own DynamoDB endpoint (by the
// node SDK), or null when there is none.
nlohmann::json GetItem(const std::string& table, const nlohmann::json& key);

}  // namespace brimhaven::testing
