// deploy/environment.cfn.json: its tables are those create-tables makes, its policies are those
// of docs/aws-account.md, and its broadcast function publishes what the relay publishes for the
// relay's recorded stream records.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "tests/integration/cli/cli_test_util.h"
#include "tests/integration/docs/doc_examples.h"
#include "tests/support/local_stack.h"
#include "tests/support/process.h"
#include "tests/support/test_util.h"

namespace brimhaven::testing {
namespace {

using nlohmann::json;

// Checks the CloudFormation template against things read or run at test time, so that a change on
// one side alone fails. Each test parses the template afresh through Template. The table and
// policy tests pass its parts through AsDocumented, which flattens Fn::Sub objects to plain text,
// so they compare equal to a recorded request or a documented JSON block. The reference test walks
// the raw JSON with References instead. The table test needs the local stack and the built admin
// tool, and the broadcast test needs python3.
json Template() {
  return json::parse(ReadFileOrDie(SourceDir() / "deploy" / "environment.cfn.json"));
}

// The template's Fn::Sub texts with the documents' placeholders in place of its parameters.
json AsDocumented(const json& value) {
  // An intrinsic call is an object with this one key, and the whole object gives way to a string:
  // {"Fn::Sub": "brimhaven-${Environment}"} becomes "brimhaven-ENV". Other intrinsics, such as
  // Ref, stay objects.
  if (value.is_object() && value.size() == 1 && value.contains("Fn::Sub")) {
    std::string text = value["Fn::Sub"];
    static const std::pair<const char*, const char*> names[] = {
        {"${ConfigAccountId}", "CONFIG_ACCOUNT_ID"},
        {"${InventoryAccountId}", "INVENTORY_ACCOUNT_ID"},
        {"${AWS::AccountId}", "ACCOUNT_ID"},
        {"${Key}", "KEY_ID"},
        {"${Environment}", "ENV"},
        {"${AWS::Region}", "us-west-2"}};
    for (const auto& [from, to] : names) {
      // Searches from the start after each replacement, which ends because no replacement text
      // contains a placeholder.
      for (std::size_t at; (at = text.find(from)) != std::string::npos;) {
        text.replace(at, std::string(from).size(), to);
      }
    }
    return text;
  }
  // Works on a copy, so the caller's template keeps its Fn::Sub objects; numbers, strings and
  // booleans come back unchanged.
  json out = value;
  if (value.is_object() || value.is_array()) {
    for (auto& [k, v] : out.items()) v = AsDocumented(v);
  }
  return out;
}

// Every Ref, Fn::GetAtt and ${name} of Fn::Sub in `value`.
void References(const json& value, std::set<std::string>& out) {
  if (value.is_object()) {
    for (const auto& [k, v] : value.items()) {
      if (k == "Ref" && v.is_string()) out.insert(v.get<std::string>());
      // The list form is expected, [logical id, attribute]; the id is what must exist in the
      // template.
      if (k == "Fn::GetAtt") out.insert(v[0].get<std::string>());
      if (k == "Fn::Sub") {
        const std::string text = v;
        for (std::size_t at = 0; (at = text.find("${", at)) != std::string::npos; at += 2) {
          // For "${Key}" at 0 the brace is at 5, so 5 - 0 - 2 = 3 characters are taken from
          // position 2: "Key".
          out.insert(text.substr(at + 2, text.find('}', at) - at - 2));
        }
      }
      // Descends into the arguments of intrinsics too, so a Ref nested inside another function is
      // still found.
      References(v, out);
    }
  } else if (value.is_array()) {
    for (const json& v : value) References(v, out);
  }
}

TEST(TemplateTest, EveryReferenceNamesAParameterOrAResource) {
  const json t = Template();
  ASSERT_EQ(t["AWSTemplateFormatVersion"], "2010-09-09");
  std::set<std::string> refs;
  References(t["Resources"], refs);
  References(t["Outputs"], refs);
  for (const std::string& ref : refs) {
    // Pseudo parameters such as AWS::Region are supplied by CloudFormation and declared nowhere in
    // the template.
    if (ref.rfind("AWS::", 0) == 0) continue;
    EXPECT_TRUE(t["Parameters"].contains(ref) || t["Resources"].contains(ref)) << ref;
  }
  for (const auto& [id, resource] : t["Resources"].items()) {
    EXPECT_TRUE(resource.contains("Type") && resource.contains("Properties")) << id;
    if (resource.contains("Condition")) {
      EXPECT_TRUE(t["Conditions"].contains(resource["Condition"])) << id;
    }
  }
}

TEST(TemplateTest, TablesAreThoseCreateTablesMakes) {
  // The process id keeps the environments of test runs going on at the same time apart.
  const std::string env = "deploytest-" + std::to_string(::getpid());
  TheLocalStack()->Admin("POST", "/_local/environments",
                         {{"name", env}, {"tables", json::array()}});
  // Must stay between the setup call and the tool's run, so that the requests counted below are
  // the tool's own.
  TheLocalStack()->ClearRequests();
  ProcessOptions options;
  options.env = {{"BRIMHAVEN_ENVIRONMENT", env}};
  auto created = RunProcess(
      {(BinaryDir() / "cmd/brimhaven-admin/brimhaven-admin").string(), "create-tables"}, options);
  ASSERT_EQ(created.exit_code, 0) << created.err;
  auto requests = RequestsOf(TheLocalStack()->Requests(), "dynamodb", "CreateTable");
  // Pins the count, since the loop below would pass without comparing anything if no request had
  // been recorded.
  ASSERT_EQ(requests.size(), 3u);

  // Capacities are the environment's choice (the template's parameters); the rest must match.
  const auto shape = [](json table) {
    // The table is taken by value, so erasing here leaves the caller's JSON whole for failure
    // messages.
    table.erase("ProvisionedThroughput");
    if (table.contains("GlobalSecondaryIndexes")) {
      for (auto& index : table["GlobalSecondaryIndexes"]) index.erase("ProvisionedThroughput");
    }
    // CloudFormation names only the view type; a stream given one is enabled.
    if (table.contains("StreamSpecification")) {
      table["StreamSpecification"] = table["StreamSpecification"]["StreamViewType"];
    }
    return table;
  };
  const json resources = Template()["Resources"];
  for (const json& request : requests) {
    json made = request["params"];
    std::string name = made["TableName"];
    // Swaps the run's own prefix for the one AsDocumented yields: with process id 42, the 23
    // characters of "brimhaven-deploytest-42" become "brimhaven-ENV" and the rest of the name
    // stays.
    name.replace(0, ("brimhaven-" + env).size(), "brimhaven-ENV");
    made["TableName"] = name;
    SCOPED_TRACE(name);
    const json* found = nullptr;
    for (const auto& [id, resource] : resources.items()) {
      // Tables are paired by their name, not by logical id, because a CreateTable request knows
      // nothing of the template's ids.
      if (resource["Type"] == "AWS::DynamoDB::Table" &&
          AsDocumented(resource["Properties"]["TableName"]) == name) {
        found = &resource;
      }
    }
    ASSERT_NE(found, nullptr) << "the template has no table " << name;
    json expected = AsDocumented((*found)["Properties"]);
    // JSON objects compare without regard to key order, but arrays do not: key schemas, attributes
    // and indexes must be listed in the same order on both sides.
    EXPECT_EQ(shape(expected), shape(made));
  }
}

TEST(TemplateTest, PoliciesAreThoseTheDocsGive) {
  const auto documented = MarkedIamPolicies(ReadFileOrDie(SourceDir() / "docs" / "aws-account.md"));
  std::set<std::string> seen;
  const json resources = Template()["Resources"];
  for (const auto& [id, resource] : resources.items()) {
    // Metadata is what ties a resource to a documented policy, so a resource that has it must also
    // carry DocsPolicy.
    if (!resource.contains("Metadata")) continue;
    const std::string name = resource["Metadata"]["DocsPolicy"];
    SCOPED_TRACE(id + " " + name);
    const json& properties = resource["Properties"];
    // A role carries its policy inline in a list, whose first entry is compared; the other
    // resource types hold the document directly.
    const json policy = resource["Type"] == "AWS::IAM::Role"
                            ? properties["Policies"][0]["PolicyDocument"]
                            : properties["PolicyDocument"];
    auto doc = documented.find(name);
    ASSERT_NE(doc, documented.end());
    // Comparing parsed JSON lets the two differ in layout and key order, but not in the order of
    // statements or actions.
    EXPECT_EQ(AsDocumented(policy), json::parse(doc->second));
    seen.insert(name);
  }
  // The roles of other accounts (the document reader, the inventory's) are not the
  // environment's to create.
  for (const auto& [name, text] : documented) {
    if (name == "config-reader-role" || name == "inventory-role") continue;
    EXPECT_TRUE(seen.count(name)) << "the template lacks the policy " << name;
  }
}

TEST(TemplateTest, TheBroadcastFunctionPublishesWhatTheRelayDoes) {
  const json function = Template()["Resources"]["BroadcastFunction"]["Properties"];
  const std::string code = function["Code"]["ZipFile"];
  // The function's source is embedded in the template, so the Python file and the embedded text
  // must be edited together.
  EXPECT_EQ(code, ReadFileOrDie(SourceDir() / "deploy" / "broadcast_function.py"))
      << "the template's function and deploy/broadcast_function.py differ";
  // CloudFormation stores inline code in a file named index, which fixes the part before the dot.
  EXPECT_EQ(function["Handler"], "index.handler");

  TempDir dir;
  // The name matters: the harness imports the module as index from this directory.
  dir.WriteFile("index.py", code);
  const auto fixture = SourceDir() / "tests" / "relay" / "fixtures" / "stream_records.json";
  // Each case alone, then all in one batch, as the stream hands them over.
  const std::string harness = R"(
import json, sys
sys.path.insert(0, sys.argv[1])
import index
cases = json.load(open(sys.argv[2], encoding="utf-8"))["cases"]
out = []
for case in cases:
    sent = []
    result = index.handler({"Records": [case["record"]]}, None, publish=sent.append)
    assert result == {"batchItemFailures": []}, result
    out.append(json.loads(sent[0]) if sent else None)
batch = []
index.handler({"Records": [c["record"] for c in cases]}, None, publish=batch.append)
def fail(text):
    raise RuntimeError("down")
failed = index.handler({"Records": [cases[0]["record"]]}, None, publish=fail)
print(json.dumps({"each": out, "batch": [json.loads(m) for m in batch], "failed": failed}))
)";
  // With -c, sys.argv[0] is "-c" itself, so the directory is argv[1] and the fixture argv[2].
  auto run = RunProcess({"python3", "-c", harness, dir.path().string(), fixture.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const json got = json::parse(run.out);
  const json cases = json::parse(ReadFileOrDie(fixture))["cases"];
  json batch = json::array();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(got["each"][i], cases[i]["message"]) << cases[i]["what"];
    // A null message marks a record that publishes nothing. Messages A, null, B must give A, null,
    // B one by one, but A, B for the batch, in record order.
    if (!cases[i]["message"].is_null()) batch.push_back(cases[i]["message"]);
  }
  EXPECT_EQ(got["batch"], batch);
  // Relies on the fixture's first case being one that publishes, since the failure arises inside
  // the publish call.
  EXPECT_EQ(got["failed"]["batchItemFailures"][0]["itemIdentifier"],
            cases[0]["record"]["dynamodb"]["SequenceNumber"])
      << "a failed publish must hand its record back to the stream";
}

}  // namespace
}  // namespace brimhaven::testing
