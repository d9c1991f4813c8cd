// The least-privilege IAM policies of docs/aws-account.md against what the tool really sends:
// each kind of user runs its commands against the local stack, every recorded request is
// attributed to the identity that signed it (the user, or a role the tool assumed), and each
// policy must allow exactly those requests: nothing refused, nothing granted that went unused.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/integration/docs/doc_examples.h"
#include "tests/integration/docs/iam_policy.h"
#include "tests/support/local_stack.h"
#include "tests/support/process.h"
#include "tests/support/test_util.h"

namespace brimhaven::testing {
namespace {

using nlohmann::json;

const char* const kPoliciesPage = "docs/aws-account.md";
// The stack's second user, who runs the relay.
const char* const kRelayKey = "AKIDLOCALOTHER";

TEST(IamMatchTest, WildcardsAndCase) {
  static const struct {
    const char* pattern;
    const char* text;
    bool ignore_case;
    bool matches;
  } cases[] = {
      {"dynamodb:Query", "dynamodb:query", true, true},
      {"dynamodb:Query", "dynamodb:query", false, false},
      {"dynamodb:*", "dynamodb:PutItem", true, true},
      {"arn:aws:s3:::b/brimhaven-configs/*", "arn:aws:s3:::b/brimhaven-configs/local.json", false,
       true},
      {"arn:aws:s3:::b/brimhaven-configs/*", "arn:aws:s3:::b/other/local.json", false, false},
      {"table/brimhaven-?", "table/brimhaven-x", false, true},
      {"table/brimhaven-?", "table/brimhaven-xy", false, false},
      {"*", "anything", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IamMatch(c.pattern, c.text, c.ignore_case), c.matches) << c.pattern << " " << c.text;
  }

  // Both directions of the check, on a small policy.
  json policy = json::parse(R"({"Statement": [{"Effect": "Allow",
      "Action": ["dynamodb:Query", "dynamodb:PutItem"], "Resource": "arn:t/a"}]})");
  EXPECT_EQ(PolicyFaults(policy, {{"dynamodb:Query", "arn:t/a", {}}}),
            std::vector<std::string>{"never used: action dynamodb:PutItem"});
  EXPECT_EQ(PolicyFaults(policy, {{"dynamodb:Query", "arn:t/a", {}},
                                  {"dynamodb:PutItem", "arn:t/a", {}},
                                  {"kms:Decrypt", "arn:k", {}}}),
            std::vector<std::string>{"not allowed: kms:Decrypt on arn:k"});
}

class IamPolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(TheLocalStack(), nullptr);
    json info = TheLocalStack()->Admin("GET", "/_local/info");
    account_ = info["account"];
    for (const auto& key : info["kmsKeys"]) {
      if (key["alias"] == "alias/brimhaven-local") key_arn_ = key["arn"];
    }
    json deployment = json::parse(ReadFileOrDie(SourceDir() / "config" / "deployment.json"));
    // The placeholders of the documented policies, as the local stack's environment fills them.
    placeholders_ = {{"CONFIG_ACCOUNT_ID", deployment["config_account_id"]},
                     {"INVENTORY_ACCOUNT_ID", account_},
                     {"ACCOUNT_ID", account_},
                     {"KEY_ID", key_arn_.substr(key_arn_.rfind('/') + 1)}};
  }

  // Runs one of the programs in environment `env_` and expects it to succeed.
  ProcessResult Run(const std::string& program, std::vector<std::string> args,
                    const std::string& input = "") {
    args.insert(args.begin(), program);
    ProcessOptions options;
    options.stdin_data = input;
    options.env = {{"BRIMHAVEN_ENVIRONMENT", env_}, {"AWS_EC2_METADATA_DISABLED", "true"}};
    ProcessResult result = RunProcess(args, options);
    EXPECT_EQ(result.exit_code, 0) << args[1] << ": " << result.err;
    return result;
  }
  ProcessResult Tool(std::vector<std::string> args, const std::string& input = "") {
    return Run((BinaryDir() / "cmd" / "brimhaven-cli" / "brimhaven").string(), std::move(args),
               input);
  }

  // The recorded requests since the last reset, by the policy that must allow them (the user's
  // own, `userPolicy`, or that of the role whose credentials signed them) and the environment.
  // `others`: further users' keys and their policies.
  void Attribute(const std::string& userPolicy,
                 const std::map<std::string, std::string>& others = {}) {
    json assumed = TheLocalStack()->AssumedRoles();
    for (const json& record : TheLocalStack()->Requests()) {
      // GetCallerIdentity needs no permission: IAM cannot deny it.
      if (record["operation"] == "GetCallerIdentity") continue;
      std::string policy = userPolicy;
      const std::string key = record.value("accessKeyId", "");
      if (auto other = others.find(key); other != others.end()) {
        policy = other->second;
      } else if (key != TheLocalStack()->access_key_id()) {
        policy.clear();
        for (const json& role : assumed) {
          if (role["issuedAccessKeyId"] == key) policy = RolePolicy(role["roleArn"]);
        }
        if (policy.empty()) ADD_FAILURE() << "request signed by an unknown key: " << record.dump();
      }
      requests_[{policy, env_}].push_back(IamRequestOf(record, account_, key_arn_));
    }
    TheLocalStack()->Reset();
  }

  static std::string RolePolicy(const std::string& roleArn) {
    static const std::pair<const char*, const char*> roles[] = {
        {"role/brimhaven/common/brimhaven-config-read", "config-reader-role"},
        {"role/brimhaven/aux/brimhaven-cloudwatch-metrics-", "metrics-role"},
        {"role/inventory-gateway-execute-api-invoke-", "inventory-role"},
    };
    for (const auto& [part, policy] : roles) {
      if (roleArn.find(part) != std::string::npos) return policy;
    }
    ADD_FAILURE() << "the tool assumed a role no policy covers: " << roleArn;
    return "unknown-role";
  }

  // A documented policy with its placeholders filled for environment `env` of the local stack.
  std::string Filled(std::string text, const std::string& env) const {
    auto placeholders = placeholders_;
    placeholders.emplace_back("ENV", env);
    for (const auto& [name, value] : placeholders) {
      for (std::size_t at; (at = text.find(name)) != std::string::npos;) {
        text.replace(at, name.size(), value);
      }
    }
    return text;
  }

  // The oldest version id that get-versions prints for `name`.
  std::string Oldest(const std::string& name) {
    std::string out = Tool({"get-versions", name}).out;
    std::size_t end = out.find_last_not_of('\n');
    std::size_t begin = out.find_last_of('\n', end);
    return out.substr(begin == std::string::npos ? 0 : begin + 1, end + 1 - (begin + 1));
  }

  std::string account_, key_arn_;
  std::string env_ = "local";
  std::vector<std::pair<std::string, std::string>> placeholders_;
  // By policy name and environment.
  std::map<std::pair<std::string, std::string>, std::vector<IamRequest>> requests_;
};

TEST_F(IamPolicyTest, EachPolicyAllowsExactlyWhatItsCommandsSend) {
  const std::string name = "iamtest/app/db-" + std::to_string(::getpid());
  Tool({"create", name, "one"});
  Tool({"update", name, "two"});
  const std::string first = Oldest(name);
  TheLocalStack()->Reset();

  // reader: the read commands. `get` ends by sending its metrics and a last heartbeat through
  // two more roles; the metrics are not waited for, so `get` runs until they were seen once.
  Tool({"get", name});
  Tool({"get", "--version", first, name});
  Tool({"get-versions", name});
  Tool({"get-encrypted", name});
  for (int i = 0; i < 5 && TheLocalStack()->Metrics().empty(); ++i) Tool({"get", name});
  Attribute("reader");

  // developer: the read-only everyday commands, the namespaces found by a prefix without "/".
  Tool({"list", "iamtest"});
  Tool({"list", "iamtest/app/", "--json"});
  Tool({"history", name});
  Tool({"export", "iamtest/app/"});
  for (int i = 0; i < 5 && TheLocalStack()->Metrics().empty(); ++i) {
    Tool({"export", "iamtest/app/"});
  }
  Attribute("developer");

  // writer: the write commands, each of its paths once.
  const std::string other = name + "-w";
  Tool({"create", other, "one"});
  Tool({"update", other, "two"});
  Tool({"update", "--class", "2", other});
  Tool({"put", other}, "three\n");
  Tool({"revert", other, Oldest(other)});
  Tool({"copy", other, other + "-copy"});
  Tool({"create", "--autogenerate", "24", other + "-generated"});
  Tool({"import", "-", "--format", "dotenv", "--prefix", other + "-imported"}, "A=1\n");
  // A create that loses its race to another gives back the version it claimed: the stack answers
  // its existence read as if the name were free, as a create running beside it would see it.
  TheLocalStack()->Admin("POST", "/_local/faults",
                         {{"service", "dynamodb"},
                          {"operation", "Query"},
                          {"params", {{"TableName", "brimhaven-local"}}},
                          {"kind", "answer"},
                          {"body", R"({"Count":0,"Items":[]})"}});
  ProcessOptions lost;
  lost.env = {{"AWS_EC2_METADATA_DISABLED", "true"}};
  ProcessResult loser = RunProcess(
      {(BinaryDir() / "cmd" / "brimhaven-cli" / "brimhaven").string(), "create", other, "lost"},
      lost);
  EXPECT_EQ(loser.err,
            "Secret " + other + " already found. Please use 'PATCH' to update a secret\n");
  Attribute("writer");

  // operator: brimhaven-admin, in an environment of its own from the creation of its tables on.
  const std::string admin = (BinaryDir() / "cmd" / "brimhaven-admin" / "brimhaven-admin").string();
  if (std::filesystem::exists(admin)) {
    env_ = "iamtest-ops-" + std::to_string(::getpid());
    TheLocalStack()->Admin("POST", "/_local/environments", {{"name", env_}});
    TheLocalStack()->Reset();
    Run(admin, {"create-tables"});
    Run(admin, {"check"});
    Attribute("operator");
    Tool({"create", "team/a", "one"});
    Tool({"create", "team/b", "two"});
    TheLocalStack()->Reset();
    Run(admin, {"list"});
    Run(admin, {"list", "--json"});
    Run(admin, {"namespaces"});
    Run(admin, {"list-namespace", "team"});
    Run(admin, {"verify", "--decrypt"});
    Run(admin, {"delete", "team/a"});
    Attribute("operator");

    // The relay, as a user of its own, and a monitoring job's check of the broadcast path
    // through it.
    TempDir state;
    ChildProcess relay({"/usr/bin/env", "BRIMHAVEN_ENVIRONMENT=" + env_,
                        std::string("AWS_ACCESS_KEY_ID=") + kRelayKey,
                        "AWS_SECRET_ACCESS_KEY=local-other-secret", admin, "relay", "--checkpoint",
                        (state.path() / "c.json").string()});
    EXPECT_TRUE(Eventually([&] {
      for (const json& r : TheLocalStack()->Requests()) {
        if (r["operation"] == "GetRecords") return true;
      }
      return false;
    }));
    Run(admin, {"check", "--broadcast"});
    EXPECT_EQ(relay.Terminate(std::chrono::seconds(20)), 0);
    Attribute("broadcast-check", {{kRelayKey, "relay"}});
    env_ = "local";
  }

  auto policies = MarkedIamPolicies(ReadFileOrDie(SourceDir() / kPoliciesPage));
  std::set<std::string> checked;
  for (const auto& [group, requests] : requests_) {
    const auto& [policyName, env] = group;
    SCOPED_TRACE(policyName + " in environment " + env);
    auto it = policies.find(policyName);
    if (it == policies.end()) {
      ADD_FAILURE() << kPoliciesPage << " has no policy marked iam-policy: " << policyName;
      continue;
    }
    checked.insert(policyName);
    json policy = json::parse(Filled(it->second, env));
    for (const std::string& fault : PolicyFaults(policy, requests)) ADD_FAILURE() << fault;
  }
  for (const auto& [policyName, text] : policies) {
    EXPECT_TRUE(checked.count(policyName)) << "no command run checks the policy " << policyName;
  }
}

}  // namespace
}  // namespace brimhaven::testing
