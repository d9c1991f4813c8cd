/*
 * Renders a consistency report either as text or as JSON, both from the same list of findings. The
 * text form escapes names and details itself and closes with counts per kind; the JSON form stores
 * them unescaped and leaves the quoting to the serializer.
 */
#include "cmd/brimhaven-admin/verify_output.h"

#include <nlohmann/json.hpp>

#include "cmd/brimhaven-admin/output.h"

namespace brimhaven::admin {

std::string FindingLine(const manager::Finding& finding) {
  std::string line(manager::FindingKindName(finding.kind));
  line += " " + EscapeName(finding.name);
  if (finding.version) line += " version " + std::to_string(*finding.version);
  return line + ": " + EscapeName(finding.detail);
}

std::string SummaryLine(const manager::VerifyReport& report) {
  const auto plural = [](std::int64_t n, const char* word) {
    // Only exactly 1 stays singular: 0 gives "0 secrets", 1 gives "1 secret".
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
  };
  std::string line = "checked " + plural(report.secretsChecked, "secret") + ": ";
  if (report.findings.empty()) return line + "no findings";
  line += plural(static_cast<std::int64_t>(report.findings.size()), "finding") + " (";
  bool first = true;
  // Walking the fixed list of kinds, not the findings, keeps the order the same however the
  // findings are sorted.
  for (manager::FindingKind kind : manager::kFindingKinds) {
    const std::int64_t count = report.Count(kind);
    // Skipped before `first` is cleared, so an absent kind leaves no stray comma.
    if (count == 0) continue;
    line += (first ? "" : ", ") + std::to_string(count) + " ";
    line += manager::FindingKindName(kind);
    first = false;
  }
  return line + ")";
}

std::string ReportText(const manager::VerifyReport& report) {
  std::string text;
  for (const manager::Finding& finding : report.findings) text += FindingLine(finding) + "\n";
  return text + SummaryLine(report) + "\n";
}

std::string FindingsJSON(const manager::VerifyReport& report) {
  nlohmann::ordered_json findings = nlohmann::ordered_json::array();
  for (const manager::Finding& finding : report.findings) {
    nlohmann::ordered_json object;
    object["kind"] = manager::FindingKindName(finding.kind);
    object["name"] = finding.name;
    // An absent version becomes null, so the key is present in every object.
    object["version"] = finding.version ? nlohmann::ordered_json(*finding.version) : nullptr;
    object["detail"] = finding.detail;
    findings.push_back(std::move(object));
  }
  // A name that is not UTF-8 cannot be a JSON string as it is; its bad bytes become U+FFFD
  // rather than failing the whole report.
  return findings.dump(1, '\t', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace brimhaven::admin
