// The consistency check: what earlier writes left behind in the three tables that a read or a
// listing would trip over, found without writing anything.
#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <set>

#include "aws/retry/retry.h"
#include "core/format.h"
#include "manager/dynamo_secret.h"
#include "manager/manager_impl.h"
#include "manager/table_pages.h"
#include "manager/table_requests.h"

namespace brimhaven::manager {

namespace {

using aws::dynamodb::AttributeMap;
using aws::dynamodb::ScanInput;

// A main item that a read can use: its sealed record, the stored columns its audit entry must
// repeat, and whether that entry was seen.
struct CurrentVersion {
  Secret secret;
  dynamoSecret stored;
  bool auditSeen = false;
};

// What the check has gathered so far.
struct VerifyState {
  VerifyReport report;
  std::vector<CurrentVersion> versions;
  std::map<std::string, std::size_t> versionOf;  // name -> index into versions
  // Every main item's name and version, readable or not: each needs its namespace item.
  std::vector<std::pair<std::string, std::optional<std::int64_t>>> names;

  void Add(FindingKind kind, const std::string& name, std::optional<std::int64_t> version,
           std::string detail) {
    report.findings.push_back({kind, name, version, std::move(detail)});
  }
};

std::string TextOf(const AttributeMap& item, const char* attribute) {
  auto it = item.find(attribute);
  const std::string* text = it == item.end() ? nullptr : it->second.GetS();
  return text == nullptr ? std::string() : *text;
}

// The item's "updated_at" as far as it can be read, so that a finding about an item that fails
// to convert can still name its version. None when absent, zero or not a number.
std::optional<std::int64_t> VersionOf(const AttributeMap& item) {
  auto it = item.find("updated_at");
  const std::string* n = it == item.end() ? nullptr : it->second.GetN();
  if (n == nullptr) return std::nullopt;
  std::int64_t version = 0;
  auto [ptr, ec] = std::from_chars(n->data(), n->data() + n->size(), version);
  if (ec != std::errc() || ptr != n->data() + n->size() || version == 0) return std::nullopt;
  return version;
}

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : ", ") + word;
  return text;
}

// A failure as one stable line: an AWS error's code and message, without the status and the
// request id that change from run to run.
std::string Detail(const Error& err) {
  if (err.IsAWSService()) return err.code() + ": " + err.service_message();
  std::string line = err.message();
  std::replace(line.begin(), line.end(), '\n', ' ');
  return line;
}

// The attributes a decrypting read needs that the item lacks, in the order a read tests them.
// The key ARN is part of what the cipher authenticates, so a value without it cannot be opened.
std::vector<std::string> MissingAttributes(const dynamoSecret& d) {
  std::vector<std::string> missing;
  if (d.UpdatedAt == 0) missing.push_back("updated_at");
  if (d.Value.empty()) missing.push_back("value");
  if (d.Key.empty()) missing.push_back("key");
  if (d.KeyARN.empty()) missing.push_back("key_arn");
  return missing;
}

// Classifies one main item: broken items get their finding; readable ones become current
// versions for the audit comparison and the decryption.
void CheckMainItem(const AttributeMap& item, VerifyState& state) {
  ++state.report.secretsChecked;
  const std::string name = TextOf(item, "name");
  const std::optional<std::int64_t> version = VersionOf(item);
  state.names.emplace_back(name, version);

  auto stored = dynamoSecret::FromItem(item);
  if (!stored.ok()) {
    state.Add(FindingKind::kMalformedAttribute, name, version, Detail(stored.error()));
    return;
  }
  if (stored->Tombstone) {
    state.Add(FindingKind::kMainTombstoned, name, version, "the main item is marked deleted");
    return;
  }
  if (auto missing = MissingAttributes(*stored); !missing.empty()) {
    state.Add(FindingKind::kMissingAttribute, name, version, "no " + Joined(missing));
    return;
  }
  auto secret = unmarshalSecret(item);
  if (!secret.ok()) {
    state.Add(FindingKind::kMalformedAttribute, name, version, Detail(secret.error()));
    return;
  }
  state.versionOf[name] = state.versions.size();
  state.versions.push_back({std::move(*secret), std::move(*stored), false});
}

// Compares an audit entry with the main item it belongs to, if it is the entry of a current
// version; entries of older versions are not looked at.
void CheckAuditItem(const AttributeMap& item, VerifyState& state) {
  auto at = state.versionOf.find(TextOf(item, "name"));
  if (at == state.versionOf.end()) return;
  CurrentVersion& current = state.versions[at->second];
  const dynamoSecret& main = current.stored;
  if (VersionOf(item) != main.UpdatedAt) return;
  current.auditSeen = true;

  auto audit = dynamoSecret::FromItem(item);
  if (!audit.ok()) {
    state.Add(FindingKind::kAuditMismatch, main.Name, main.UpdatedAt,
              "the audit entry cannot be read: " + Detail(audit.error()));
    return;
  }
  if (audit->Tombstone) {
    state.Add(FindingKind::kAuditTombstoned, main.Name, main.UpdatedAt,
              "the audit entry of this version is marked deleted");
    return;
  }
  std::vector<std::string> differing;
  if (audit->Value != main.Value) differing.push_back("value");
  if (audit->Key != main.Key) differing.push_back("key");
  if (audit->KeyARN != main.KeyARN) differing.push_back("key_arn");
  if (!differing.empty()) {
    state.Add(FindingKind::kAuditMismatch, main.Name, main.UpdatedAt,
              Joined(differing) + " differ from the audit entry of this version");
  }
}

// Failures that say nothing about the version being opened (the network, throttling, a
// service error on KMS's side): the check cannot tell, so it cannot go on.
bool IsServiceFailure(const Error& err) { return err.IsCanceled() || aws::retry::IsRetryable(err); }

}  // namespace

Result<VerifyReport> ManagerImpl::Verify(bool decrypt) {
  VerifyState state;
  Error err = measured("secret.verify", {}, [&]() -> Error {
    auto db = dynamoDB();
    if (!db.ok()) return db.error();
    // Main items first: an audit entry or a namespace item written before its main item is then
    // on the later scans.
    const auto scan = [&](const std::string& table,
                          const std::function<Error(const AttributeMap&)>& onItem,
                          ScanInput input) -> Error {
      Error scanErr = ForEachPage(
          std::move(input), [&](const ScanInput& page) { return (*db)->Scan(page, closer_); },
          onItem);
      if (!scanErr.ok()) return Wrapf(scanErr, "Can't scan table %s: %s", table, scanErr);
      return Error();
    };
    Error failed = scan(
        TableName(),
        [&](const AttributeMap& item) {
          CheckMainItem(item, state);
          return Error();
        },
        inputForVerifyScan(TableName()));
    if (!failed.ok()) return failed;

    failed = scan(
        AuditTableName(),
        [&](const AttributeMap& item) {
          CheckAuditItem(item, state);
          return Error();
        },
        inputForVerifyAuditScan(RequestTarget::From(config_)));
    if (!failed.ok()) return failed;

    std::set<std::string> namespaces;
    failed = scan(
        NamespaceTableName(),
        [&](const AttributeMap& item) {
          namespaces.insert(TextOf(item, "namespace"));
          return Error();
        },
        inputForVerifyScan(NamespaceTableName()));
    if (!failed.ok()) return failed;

    for (const CurrentVersion& current : state.versions) {
      if (!current.auditSeen) {
        state.Add(FindingKind::kAuditMissing, current.stored.Name, current.stored.UpdatedAt,
                  "no audit entry for this version");
      }
    }
    for (const auto& [name, version] : state.names) {
      const std::string secretNamespace = SecretNameToNamespace(name);
      if (namespaces.count(secretNamespace) == 0) {
        state.Add(FindingKind::kNamespaceMissing, name, version,
                  Sprintf("no item \"%s\" in %s", secretNamespace, NamespaceTableName()));
      }
    }
    if (!decrypt) return Error();
    for (const CurrentVersion& current : state.versions) {
      // A copy, so that the plaintext is wiped as soon as it has been made.
      Secret opened = current.secret;
      Error openErr = Decrypt(&opened);
      if (openErr.ok()) continue;
      if (IsServiceFailure(openErr)) {
        return Wrapf(openErr, "Can't decrypt secret %s: %s", opened.Name, openErr);
      }
      state.Add(FindingKind::kUndecryptable, opened.Name, opened.UpdatedAt, Detail(openErr));
    }
    return Error();
  });
  if (!err.ok()) return err;
  std::sort(state.report.findings.begin(), state.report.findings.end());
  return std::move(state.report);
}

}  // namespace brimhaven::manager
