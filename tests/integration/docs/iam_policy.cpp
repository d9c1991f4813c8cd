#include "tests/integration/docs/iam_policy.h"

#include "core/base64.h"

#include <cctype>
#include <set>
#include <stdexcept>

namespace brimhaven::testing {

namespace {

using nlohmann::json;

// Policy fields may hold one string or a list of them; both come out as a vector. A non-string
// element throws.
std::vector<std::string> Strings(const json& value) {
  if (value.is_string()) return {value.get<std::string>()};
  std::vector<std::string> out;
  for (const auto& v : value) out.push_back(v.get<std::string>());
  return out;
}

// The cast matters because tolower is undefined for negative char values.
char Fold(char c, bool ignore_case) {
  return ignore_case ? static_cast<char>(std::tolower(static_cast<unsigned char>(c))) : c;
}

// Whether the statement's conditions hold for the request. A condition this check cannot
// evaluate counts as a fault, reported through `faults`.
bool ConditionsHold(const json& statement, const IamRequest& request,
                    std::vector<std::string>* faults) {
  if (!statement.contains("Condition")) return true;
  for (const auto& [op, keys] : statement["Condition"].items()) {
    // Operators and keys are joined by AND, the values under one key by OR. An unknown operator
    // adds its fault again for each request that gets this far.
    if (op != "StringEquals" && op != "StringLike") {
      faults->push_back("condition operator not understood by the check: " + op);
      return false;
    }
    for (const auto& [key, values] : keys.items()) {
      auto seen = request.condition_values.find(key);
      if (seen == request.condition_values.end()) return false;
      bool any = false;
      for (const std::string& v : Strings(values)) {
        any = any || (op == "StringEquals" ? v == seen->second : IamMatch(v, seen->second, false));
      }
      if (!any) return false;
    }
  }
  return true;
}

}  // namespace

bool IamMatch(const std::string& pattern, const std::string& text, bool ignore_case) {
  // Iterative glob match with backtracking to the last *.
  std::size_t p = 0, t = 0, star = std::string::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() &&
        (pattern[p] == '?' || Fold(pattern[p], ignore_case) == Fold(text[t], ignore_case))) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string::npos) {
      // Let the last * swallow one more character and retry behind it. For "a*c" on "abcc", the *
      // first takes "b", then "bc" once the first c leaves text over, and the second c completes
      // the match.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

IamRequest IamRequestOf(const json& record, const std::string& account, const std::string& keyArn) {
  const std::string service = record.value("service", "");
  const std::string operation = record.value("operation", "");
  const json& params = record.contains("params") ? record["params"] : json::object();
  const std::string region = "us-west-2";
  IamRequest r;
  if (service == "dynamodb") {
    r.action = "dynamodb:" + operation;
    if (operation == "ListTables") {
      r.resource = "*";
    } else if (params.contains("StreamArn")) {
      r.resource = params["StreamArn"];
    } else if (operation == "GetRecords") {
      // IAM judges GetRecords by the stream the iterator belongs to; the local stack's iterators
      // are base64 JSON that names it ("arn").
      const std::string iterator = params.value("ShardIterator", "");
      auto bytes = Base64Decode(iterator, Base64Mode::kWire);
      const json state =
          bytes.ok() ? json::parse(bytes->begin(), bytes->end(), nullptr, false) : json();
      r.resource = state.is_object() ? state.value("arn", "") : "";
    } else {
      r.resource =
          "arn:aws:dynamodb:" + region + ":" + account + ":table/" + params.value("TableName", "");
      if (params.contains("IndexName"))
        r.resource += "/index/" + params["IndexName"].get<std::string>();
    }
  } else if (service == "kms") {
    r.action = "kms:" + operation;
    // IAM judges a key named by its alias, or a Decrypt that names none, by the key's ARN: the
    // environment's key is the only one the tool uses.
    const std::string keyId = params.value("KeyId", "");
    r.resource = keyId.rfind("arn:aws:kms:", 0) == 0 && keyId.find(":key/") != std::string::npos
                     ? keyId
                     : keyArn;
  } else if (service == "sns") {
    r.action = "sns:" + operation;
    r.resource = params.value("TopicArn", "");
    // IAM judges an Unsubscribe by the topic of the subscription (TOPIC_ARN:SUBSCRIPTION_ID).
    if (const std::string subscription = params.value("SubscriptionArn", "");
        !subscription.empty()) {
      r.resource = subscription.substr(0, subscription.rfind(':'));
    }
  } else if (service == "sqs") {
    // A queue by its URL (http://host/ACCOUNT/NAME) or, when created, by its name.
    r.action = "sqs:" + operation;
    std::string name = params.value("QueueName", "");
    if (name.empty()) {
      const std::string url = params.value("QueueUrl", "");
      name = url.substr(url.rfind('/') + 1);
    }
    r.resource = "arn:aws:sqs:" + region + ":" + account + ":" + name;
  } else if (service == "sts") {
    r.action = "sts:" + operation;
    r.resource = params.value("RoleArn", "*");
  } else if (service == "s3") {
    r.action = "s3:" + operation;
    r.resource = "arn:aws:s3:::" + params.value("Bucket", "") + "/" + params.value("Key", "");
  } else if (service == "monitoring") {
    r.action = "cloudwatch:" + operation;
    r.resource = "*";  // PutMetricData has no resource-level permissions
    if (params.contains("Namespace"))
      r.condition_values["cloudwatch:namespace"] = params["Namespace"];
  } else if (service == "inventory") {
    // API Gateway's ARN names the API, the stage, the method and the path; the local endpoint
    // has no API id or stage of its own.
    r.action = "execute-api:Invoke";
    r.resource = "arn:aws:execute-api:" + region + ":" + account + ":local-api/local/PUT/heartbeat";
  } else {
    throw std::runtime_error("no IAM mapping for service " + service);
  }
  return r;
}

std::vector<std::string> PolicyFaults(const json& policy, const std::vector<IamRequest>& requests) {
  std::vector<std::string> faults;
  const json statements = policy.at("Statement").is_array() ? policy.at("Statement")
                                                            : json::array({policy.at("Statement")});
  // Keyed by statement index as well, so a pattern repeated in two statements has to earn its
  // place in both.
  std::set<std::pair<std::size_t, std::string>> usedActions, usedResources;
  for (const IamRequest& request : requests) {
    bool allowed = false;
    for (std::size_t i = 0; i < statements.size(); ++i) {
      const json& s = statements[i];
      if (s.value("Effect", "") != "Allow") continue;
      std::string action, resource;
      for (const std::string& a : Strings(s.at("Action"))) {
        // The last match wins. With "dynamodb:Query" before "dynamodb:*", a Query request credits
        // the wildcard and leaves the narrower entry unused.
        if (IamMatch(a, request.action, true)) action = a;
      }
      for (const std::string& res : Strings(s.at("Resource"))) {
        if (IamMatch(res, request.resource, false)) resource = res;
      }
      // Conditions come last, so an unknown operator is reported just for statements whose action
      // and resource already match.
      if (action.empty() || resource.empty() || !ConditionsHold(s, request, &faults)) continue;
      // No break here: later statements that also allow the request must have their patterns
      // marked too.
      allowed = true;
      usedActions.emplace(i, action);
      usedResources.emplace(i, resource);
    }
    if (!allowed) faults.push_back("not allowed: " + request.describe());
  }
  // The reverse direction: whatever no allowed request credited is more than the policy needs.
  // With no requests at all, every pattern is reported.
  for (std::size_t i = 0; i < statements.size(); ++i) {
    const json& s = statements[i];
    for (const std::string& a : Strings(s.at("Action"))) {
      if (!usedActions.count({i, a})) faults.push_back("never used: action " + a);
    }
    for (const std::string& res : Strings(s.at("Resource"))) {
      if (!usedResources.count({i, res})) faults.push_back("never used: resource " + res);
    }
  }
  return faults;
}

}  // namespace brimhaven::testing
