// Verify over a scripted DynamoDB: which KMS failures are findings and which stop the check, an
// audit entry that cannot be read, and the order of a report.
#include <gtest/gtest.h>

#include "tests/manager/admin/admin_fixture.h"

namespace brimhaven::manager {
namespace {

using aws::dynamodb::AttributeMap;
using aws::dynamodb::ScanInput;
using AV = aws::dynamodb::AttributeValue;
using Page = testing::ScriptedDynamoDB;

class VerifyTest : public AdminFixture {
 protected:
  // Scripts the three scans: the main items, their audit entries as stored, the namespace "a".
  void ScriptTables(const std::vector<AttributeMap>& mainItems,
                    std::vector<AttributeMap> auditItems) {
    // The answers carry no table name, so they are queued in the order Verify scans: main, audit,
    // namespaces. Since only "a" is registered, an item such as "z/x" has no namespace.
    db->scan_answers = {Page::ScanPage(mainItems), Page::ScanPage(std::move(auditItems)),
                        Page::ScanPage({{{"namespace", AV::S("a")}}})};
  }
};

// An error that concerns this key or its access becomes a finding and the check goes on.
// Throttling, a KMS internal failure or a broken connection says nothing about the secret, so the
// whole check ends with an error.
TEST_F(VerifyTest, KMSFailuresAboutTheVersionAreFindingsOthersStopTheCheck) {
  const AttributeMap one = Item("a/1");
  const AttributeMap two = Item("a/2");
  const struct {
    Error kmsError;
    bool stops;
  } cases[] = {
      {Error::AWSService("DisabledException", "key is disabled", 400, "r1"), false},
      {Error::AWSService("AccessDeniedException", "not yours", 400, "r2"), false},
      {Error::AWSService("ThrottlingException", "slow down", 400, "r3"), true},
      {Error::AWSService("KMSInternalException", "oops", 500, "r4"), true},
      {Error::Network("connection reset"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kmsError.message());
    // The same items serve as main and audit entries, so the two tables agree and the KMS failure
    // is the only possible finding.
    ScriptTables({one, two}, {one, two});
    // Only the next KMS call fails, which is the one for a/1. a/2 then decrypts, so a case that
    // continues checks 2 secrets and reports 1 finding.
    kms->fail_next = c.kmsError;

    auto report = m->Verify(true);
    if (c.stops) {
      ASSERT_FALSE(report.ok());
      EXPECT_EQ(report.error().message(), "Can't decrypt secret a/1: " + c.kmsError.message());
      EXPECT_EQ(report.error().code(), c.kmsError.code()) << "the cause stays readable";
      continue;
    }
    ASSERT_OK(report);
    EXPECT_EQ(report->secretsChecked, 2);
    ASSERT_EQ(report->findings.size(), 1u);
    const Finding& found = report->findings[0];
    EXPECT_EQ(found.kind, FindingKind::kUndecryptable);
    EXPECT_EQ(found.name, "a/1");
    EXPECT_EQ(found.detail, c.kmsError.code() + ": " + c.kmsError.service_message());
  }
}

TEST_F(VerifyTest, ScansAreConsistentAndFindingsComeSortedByNameThenKind) {
  AttributeMap unreadableAudit = Item("a/b");
  // The copy is taken before the audit entry is damaged, so the main item stays readable and the
  // fault lies in the audit entry alone.
  AttributeMap mainB = unreadableAudit;
  unreadableAudit["value"] = AV::N("7");
  AttributeMap lost = Item("z/x");
  // The main items are stored as z/x, a/b, a/c, so the expected order a/b, a/c, z/x can't come
  // from the scan. a/c has no audit entry, while z/x has one and lacks only its namespace.
  ScriptTables({lost, mainB, Item("a/c")}, {unreadableAudit, lost});

  auto report = m->Verify(false);
  ASSERT_OK(report);
  ASSERT_EQ(report->findings.size(), 3u);
  EXPECT_EQ(report->findings[0].name, "a/b");
  EXPECT_EQ(report->findings[0].kind, FindingKind::kAuditMismatch);
  EXPECT_EQ(report->findings[0].detail,
            "the audit entry cannot be read: cannot unmarshal N attribute \"value\" into a string "
            "field");
  EXPECT_EQ(report->findings[1].name, "a/c");
  EXPECT_EQ(report->findings[1].kind, FindingKind::kAuditMissing);
  EXPECT_EQ(report->findings[2].name, "z/x");
  EXPECT_EQ(report->findings[2].kind, FindingKind::kNamespaceMissing);
  // Verify(false) compares stored items without asking KMS to decrypt; the test above passes true
  // to include decryption.
  EXPECT_TRUE(kms->decrypt_calls.empty());

  EXPECT_EQ(db->Log(), (std::vector<std::string>{"Scan t", "Scan t_audit", "Scan t_namespaces"}));
  for (const ScanInput& scan : db->InputsOf<ScanInput>("Scan")) {
    EXPECT_EQ(scan.ConsistentRead, true) << scan.TableName;
    EXPECT_EQ(scan.ReturnConsumedCapacity, "INDEXES");
  }
  // Item() cleared the sealing measurements, so the one left belongs to Verify.
  ASSERT_EQ(statter->Snapshot().size(), 1u);
  EXPECT_EQ(statter->Snapshot()[0].name, "secret.verify");
}

}  // namespace
}  // namespace brimhaven::manager
