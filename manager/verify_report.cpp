/*
 * Turns a finding's kind into fixed text, orders findings for sorting and tallies them by kind,
 * keeping no state between calls.
 */
#include "manager/verify_report.h"

#include <algorithm>
#include <tuple>

namespace brimhaven::manager {

std::string_view FindingKindName(FindingKind kind) {
  switch (kind) {
    case FindingKind::kMissingAttribute:
      return "missing-attribute";
    case FindingKind::kMalformedAttribute:
      return "malformed-attribute";
    case FindingKind::kMainTombstoned:
      return "main-tombstoned";
    case FindingKind::kAuditMissing:
      return "audit-missing";
    case FindingKind::kAuditTombstoned:
      return "audit-tombstoned";
    case FindingKind::kAuditMismatch:
      return "audit-mismatch";
    case FindingKind::kNamespaceMissing:
      return "namespace-missing";
    case FindingKind::kUndecryptable:
      return "undecryptable";
  }
  // Reached only by a value outside the enumerators, such as a cast integer; without a default
  // label, compilers can warn when a new kind lacks its case.
  return "unknown";
}

bool operator<(const Finding& a, const Finding& b) {
  // Kinds rank by declaration order, and a finding without a version precedes one with any
  // version. Detail is ignored, so findings differing only there count as equivalent.
  return std::tie(a.name, a.kind, a.version) < std::tie(b.name, b.kind, b.version);
}

std::int64_t VerifyReport::Count(FindingKind kind) const {
  return std::count_if(findings.begin(), findings.end(),
                       [kind](const Finding& f) { return f.kind == kind; });
}

}  // namespace brimhaven::manager
