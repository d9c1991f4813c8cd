#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace brimhaven::policy {

// Condition operator ("ArnEquals") to condition key ("aws:SourceArn") to value.
using IAMStatementCondition = std::map<std::string, std::map<std::string, nlohmann::json>>;

// One statement of an IAM policy. Encoded with its keys in this order, each left out when empty
// (a null JSON value counts as empty; an empty text inside Action or Resource does not).
struct IAMPolicyStatement {
  nlohmann::json Action;    // "Action": a text or a list of texts
  nlohmann::json Resource;  // "Resource"
  std::string Effect;       // "Effect": "Allow" or "Deny"
  IAMStatementCondition Condition;
  std::string Sid;
  std::map<std::string, std::vector<std::string>> Principal;  // "Principal": {"AWS": ["*"]}
};

struct IAMPolicyDocument {
  std::string Version;  // "2012-10-17"
  std::vector<IAMPolicyStatement> Statement;
};

// The compact JSON text of `document`. Fails only on text that is not valid UTF-8.
Result<std::string> Encode(const IAMPolicyDocument& document);

}  // namespace brimhaven::policy
