/*
 * Builds a policy document as JSON and returns its compact text. Encode writes the version and
 * then one object per statement from EncodeStatement. ordered_json keeps keys in insertion order,
 * so the order of the assignments is the order of the output.
 */
#include "policy/document.h"

namespace brimhaven::policy {

namespace {

using nlohmann::ordered_json;

ordered_json EncodeStatement(const IAMPolicyStatement& s) {
  ordered_json out = ordered_json::object();
  if (!s.Action.is_null()) out["Action"] = s.Action;
  if (!s.Resource.is_null()) out["Resource"] = s.Resource;
  if (!s.Effect.empty()) out["Effect"] = s.Effect;
  if (!s.Condition.empty()) {
    // Operators and keys come out sorted, because the source maps are; equal conditions therefore
    // give the same text whatever order they were filled in.
    ordered_json condition = ordered_json::object();
    for (const auto& [op, keys] : s.Condition) {
      ordered_json entries = ordered_json::object();
      for (const auto& [key, value] : keys) entries[key] = value;
      condition[op] = std::move(entries);
    }
    out["Condition"] = std::move(condition);
  }
  if (!s.Sid.empty()) out["Sid"] = s.Sid;
  if (!s.Principal.empty()) {
    ordered_json principal = ordered_json::object();
    for (const auto& [kind, ids] : s.Principal) principal[kind] = ids;
    out["Principal"] = std::move(principal);
  }
  return out;
}

}  // namespace

Result<std::string> Encode(const IAMPolicyDocument& document) {
  ordered_json out = ordered_json::object();
  if (!document.Version.empty()) out["Version"] = document.Version;
  if (!document.Statement.empty()) {
    ordered_json statements = ordered_json::array();
    for (const IAMPolicyStatement& s : document.Statement) statements.push_back(EncodeStatement(s));
    out["Statement"] = std::move(statements);
  }
  // dump is where nlohmann's strict default throws on text that is not UTF-8; the catch turns that
  // into an Error result.
  try {
    return out.dump();
  } catch (const nlohmann::json::exception& e) {
    return Error::New(std::string("policy: cannot encode the document: ") + e.what());
  }
}

}  // namespace brimhaven::policy
