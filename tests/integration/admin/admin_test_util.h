#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/integration/cli/cli_test_util.h"
#include "tests/support/process.h"

namespace brimhaven::testing {

// Runs the built brimhaven-admin with the stack's environment (inherited from this process).
ProcessResult BrimhavenAdmin(const std::vector<std::string>& args, ProcessOptions options = {});

// A new environment of the stack with a name no other test uses (its configuration document in
// S3, tables brimhaven-<name>), with the tables listed ("main", "namespaces", "audit") created
// and the key `keyId`. Returns its name.
std::string NewEnvironment(const std::string& label, const std::vector<std::string>& tables,
                           const std::string& keyId = "alias/brimhaven-local");
inline const std::vector<std::string> kAllTables = {"main", "namespaces", "audit"};

// Stores items (attribute-value JSON) with the AWS JS SDK.
void PutItems(const std::string& table, const nlohmann::json& items);
// A main-table item of `name` with well-formed (not decryptable) sealed columns.
nlohmann::json SecretItem(const std::string& name, bool tombstone = false);

// The DescribeTable answers of the tables, by the AWS JS SDK.
nlohmann::json DescribeTables(const std::vector<std::string>& tables);

// Limits the size of DynamoDB pages ({"Scan": 2, ...}); the stack's reset clears them.
void SetPageLimits(const nlohmann::json& limits);

}  // namespace brimhaven::testing
