#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/export.h"

namespace brimhaven::manager {

// What the consistency check (Manager::Verify) can find wrong with one secret, in the order a
// report lists the findings of one name.
enum class FindingKind {
  kMissingAttribute,    // the main item lacks an attribute a read needs
  kMalformedAttribute,  // an attribute of the main item has the wrong type or cannot be decoded
  kMainTombstoned,      // the main item itself carries "tombstone": reads fail on it
  kAuditMissing,        // no audit entry for the main item's version
  kAuditTombstoned,     // the audit entry of the main item's version is tombstoned
  kAuditMismatch,       // value, key or key ARN differ from the audit entry of the version
  kNamespaceMissing,    // the namespaces table has no item for the secret's namespace
  kUndecryptable,       // KMS or the cipher cannot open the current version
};

// Every kind, in report order.
inline constexpr FindingKind kFindingKinds[] = {
    FindingKind::kMissingAttribute, FindingKind::kMalformedAttribute, FindingKind::kMainTombstoned,
    FindingKind::kAuditMissing,     FindingKind::kAuditTombstoned,    FindingKind::kAuditMismatch,
    FindingKind::kNamespaceMissing, FindingKind::kUndecryptable,
};

// The stable name of a kind ("missing-attribute", "audit-mismatch", ...): what operators and
// scripts see.
BRIMHAVEN_EXPORT std::string_view FindingKindName(FindingKind kind);

struct Finding {
  FindingKind kind = FindingKind::kMissingAttribute;
  std::string name;                     // the secret's name, as stored
  std::optional<std::int64_t> version;  // the main item's "updated_at"; none when unreadable
  std::string detail;                   // one line: what differs or what failed
};

// Findings compare by name, then kind, then version: the order of a report.
BRIMHAVEN_EXPORT bool operator<(const Finding& a, const Finding& b);

struct BRIMHAVEN_EXPORT VerifyReport {
  std::int64_t secretsChecked = 0;  // main items read
  std::vector<Finding> findings;    // in the order of operator<

  // How many findings are of `kind`.
  std::int64_t Count(FindingKind kind) const;
};

}  // namespace brimhaven::manager
