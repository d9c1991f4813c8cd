#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace brimhaven::testing {

// What one recorded request needs from IAM: the action ("dynamodb:Query") and the resource it
// acts on ("arn:aws:dynamodb:us-west-2:000000000000:table/brimhaven-local"), plus the condition
// values IAM would see for it.
struct IamRequest {
  std::string action;
  std::string resource;
  std::map<std::string, std::string> condition_values;  // "cloudwatch:namespace" -> "Brimhaven"
  std::string describe() const { return action + " on " + resource; }
};

// The IAM view of a request recorded by tools/local-aws. `keyArn` stands for the resource of a
// KMS request that names no key ARN (a Decrypt, or a key given by its alias). Fails (throws
// std::runtime_error) for a service the mapping does not know, so that a new kind of request cannot
// slip past the policy check.
IamRequest IamRequestOf(const nlohmann::json& record, const std::string& account,
                        const std::string& keyArn);

// Checks a policy document against the requests made under it, both ways: every request must be
// allowed by an Allow statement (action and resource patterns with * and ?, conditions of the
// kinds StringEquals and StringLike), and every action and resource the policy names must be used
// by some request. Returns one line per fault; none when the policy is exactly what was used.
std::vector<std::string> PolicyFaults(const nlohmann::json& policy,
                                      const std::vector<IamRequest>& requests);

// IAM's wildcard match: * any run of characters, ? one character.
bool IamMatch(const std::string& pattern, const std::string& text, bool ignore_case);

}  // namespace brimhaven::testing
