// "verify" end to end: seeded inconsistencies of every kind found across small pages, a clean
// environment, opening the current versions with KMS, and the failures that stop the check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/integration/admin/admin_test_util.h"
#include "tests/support/local_stack.h"

namespace brimhaven::testing {
namespace {

using json = nlohmann::json;
using Strings = std::vector<std::string>;

class AdminVerifyTest : public ::testing::Test {
 protected:
  void SetUp() override { TheLocalStack()->Reset(); }

  // The flags follow "-e env", and the result is returned unchecked because the tests expect
  // different exit codes.
  static ProcessResult Verify(const std::string& env, Strings flags = {}) {
    Strings args = {"verify", "-e", env};
    args.insert(args.end(), flags.begin(), flags.end());
    return BrimhavenAdmin(args);
  }

  // Stores a secret through the real tool, so that it is decryptable and consistent.
  static void Create(const std::string& env, const std::string& name) {
    // ASSERT_EQ returns from this function only: after a failed create the test is marked failed
    // but its body goes on.
    ProcessResult created = Brimhaven({"create", name, "value of " + name, "-e", env});
    ASSERT_EQ(created.exit_code, 0) << created.err;
  }

  // Every DynamoDB operation the stack saw, in order.
  static Strings DynamoOperations() {
    Strings operations;
    for (const json& request : RequestsOf(TheLocalStack()->Requests(), "dynamodb")) {
      operations.push_back(request["operation"]);
    }
    return operations;
  }
};

// Builds a typed attribute in DynamoDB's JSON form, such as {"S": "ok"}. Numbers are passed as
// text too: {"N": "1690000000"}.
json Attr(const std::string& type, const std::string& value) { return {{type, value}}; }

TEST_F(AdminVerifyTest, FindsEveryKindOfInconsistencyAcrossSmallPagesAndWritesNothing) {
  const std::string env = NewEnvironment("verify-kinds", kAllTables);
  const std::string main = "brimhaven-" + env;
  json mainItems = json::array();
  json auditItems = json::array();
  // Consistent secrets, enough to make many pages.
  for (int i = 0; i < 7; ++i) {
    // The same item goes into both tables, so the current version has an audit entry equal to it
    // and gives no finding.
    json item = SecretItem("ok/" + std::to_string(i));
    mainItems.push_back(item);
    auditItems.push_back(item);
  }
  mainItems.push_back({{"name", Attr("S", "ok/only-name")}});  // what a racing update leaves
  // An absent attribute and one of type NULL both count as missing, hence "no value, key_arn"
  // below. This item has no audit entry either, yet only the missing attributes are reported: an
  // item that can't be read in full isn't compared with the audit table.
  json noValue = SecretItem("ok/no-value");
  noValue.erase("value");
  noValue["key_arn"] = {{"NULL", true}};
  mainItems.push_back(noValue);
  // The right digits under the wrong type: updated_at must be an N. With no readable version, the
  // finding names none.
  json badType = SecretItem("ok/bad-type");
  badType["updated_at"] = Attr("S", "1700000000");
  mainItems.push_back(badType);
  mainItems.push_back(SecretItem("ok/dead", true));
  json differs = SecretItem("ok/differs");
  // push_back copies, so the main table keeps the original while the changes below reach only the
  // audit entry. updated_at stays the same, which makes the two the same version with different
  // contents.
  mainItems.push_back(differs);
  differs["value"] = Attr("S", "b3RoZXIgdmFsdWU=");
  differs["key_arn"] = Attr("S", "arn:aws:kms:us-west-2:000000000000:key/other");
  auditItems.push_back(differs);
  mainItems.push_back(SecretItem("ok/no-audit"));
  json older = SecretItem("ok/no-audit");  // only an earlier version is audited
  older["updated_at"] = Attr("N", "1690000000");
  auditItems.push_back(older);
  // The main item is live and only its audit entry is marked deleted, the reverse of ok/dead.
  mainItems.push_back(SecretItem("ok/deleted"));
  auditItems.push_back(SecretItem("ok/deleted", true));
  // Consistent in both tables, but "lost" is left out of the namespaces table filled below, so
  // that is its only finding.
  mainItems.push_back(SecretItem("lost/x"));
  auditItems.push_back(SecretItem("lost/x"));
  // A name that would end its line and clear the screen if printed as it is.
  mainItems.push_back(SecretItem("ok/evil\n\x1b[2J"));

  PutItems(main, mainItems);
  PutItems(main + "_audit", auditItems);
  PutItems(main + "_namespaces", json::array({{{"namespace", Attr("S", "ok")}}}));
  SetPageLimits({{"Scan", 2}});
  // Drops the writes made above from the log, so that the checks on operations see only what
  // verify does.
  TheLocalStack()->ClearRequests();

  ProcessResult text = Verify(env);
  // The exit code tells the outcomes apart: 0 for no findings, 1 for findings, 2 when the check
  // could not run.
  EXPECT_EQ(text.exit_code, 1) << text.err;
  EXPECT_EQ(text.err, "");
  // The findings are ordered by secret name, not by kind or scan order, which makes the whole text
  // comparable. The 16 secrets are the 7 consistent ones and 9 more, each of which gives one
  // finding.
  EXPECT_EQ(text.out,
            "namespace-missing lost/x version 1700000000: no item \"lost\" in " + main +
                "_namespaces\n"
                "malformed-attribute ok/bad-type: cannot unmarshal S attribute \"updated_at\" "
                "into a int64 field\n"
                "main-tombstoned ok/dead version 1700000000: the main item is marked deleted\n"
                "audit-tombstoned ok/deleted version 1700000000: the audit entry of this version "
                "is marked deleted\n"
                "audit-mismatch ok/differs version 1700000000: value, key_arn differ from the "
                "audit entry of this version\n"
                "audit-missing ok/evil\\n\\x1b[2J version 1700000000: no audit entry for this "
                "version\n"
                "audit-missing ok/no-audit version 1700000000: no audit entry for this version\n"
                "missing-attribute ok/no-value version 1700000000: no value, key_arn\n"
                "missing-attribute ok/only-name: no updated_at, value, key, key_arn\n"
                "checked 16 secrets: 9 findings (2 missing-attribute, 1 malformed-attribute, 1 "
                "main-tombstoned, 2 audit-missing, 1 audit-tombstoned, 1 audit-mismatch, 1 "
                "namespace-missing)\n");

  // Read-only, every table paged through with consistent scans, nothing decrypted.
  const Strings operations = DynamoOperations();
  // At two items a page, 16 main items take 8 scans, 11 audit items take 6 and the one namespace
  // takes 1.
  EXPECT_GE(operations.size(), 8u + 6u + 1u);
  // Compares with a list of the same length holding only "Scan", so any write or single read fails
  // the test.
  EXPECT_EQ(operations, Strings(operations.size(), "Scan"));
  for (const json& scan : RequestsOf(TheLocalStack()->Requests(), "dynamodb", "Scan")) {
    EXPECT_EQ(scan["params"]["ConsistentRead"], true) << scan.dump();
  }
  EXPECT_TRUE(RequestsOf(TheLocalStack()->Requests(), "kms").empty());

  ProcessResult asJSON = Verify(env, {"--json"});
  EXPECT_EQ(asJSON.exit_code, 1) << asJSON.err;
  const json findings = json::parse(asJSON.out);
  // An assertion rather than an expectation, because the indexes used below must exist.
  ASSERT_EQ(findings.size(), 9u) << asJSON.out;
  EXPECT_EQ(findings[0], json({{"kind", "namespace-missing"},
                               {"name", "lost/x"},
                               {"version", 1700000000},
                               {"detail", "no item \"lost\" in " + main + "_namespaces"}}));
  EXPECT_EQ(findings[5]["name"], "ok/evil\n\x1b[2J");  // JSON carries the name as stored
  // Without updated_at there is no version, and JSON says so with null where the text form leaves
  // the words out.
  EXPECT_EQ(findings[8], json({{"kind", "missing-attribute"},
                               {"name", "ok/only-name"},
                               {"version", nullptr},
                               {"detail", "no updated_at, value, key, key_arn"}}));
}

TEST_F(AdminVerifyTest, ACleanEnvironmentHasNoFindingsAlsoWhenDecrypted) {
  const std::string empty = NewEnvironment("verify-empty", kAllTables);
  ProcessResult none = Verify(empty);
  EXPECT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(none.out, "checked 0 secrets: no findings\n");
  EXPECT_EQ(Verify(empty, {"--json"}).out, "[]\n");

  const std::string env = NewEnvironment("verify-clean", kAllTables);
  Create(env, "team/api/key");
  Create(env, "billing/token");
  // Leaves team/api/key with an earlier version behind its current one, which must be neither a
  // finding nor opened.
  ProcessResult updated = Brimhaven({"update", "team/api/key", "second", "-e", env});
  ASSERT_EQ(updated.exit_code, 0) << updated.err;
  TheLocalStack()->Reset();

  ProcessResult clean = Verify(env, {"--decrypt"});
  EXPECT_EQ(clean.exit_code, 0) << clean.err;
  EXPECT_EQ(clean.out, "checked 2 secrets: no findings\n");
  EXPECT_EQ(clean.err, "");
  // Three versions were written but only the two current ones are decrypted. The reset before the
  // check keeps requests of the setup out of the count.
  EXPECT_EQ(RequestsOf(TheLocalStack()->Requests(), "kms", "Decrypt").size(), 2u);
}

TEST_F(AdminVerifyTest, DecryptReportsVersionsThatCannotBeOpenedAndStopsWhenKMSFails) {
  const std::string env = NewEnvironment("verify-decrypt", kAllTables);
  Create(env, "app/one");
  Create(env, "app/two");
  // Well-formed and consistent, but its data key is no KMS ciphertext.
  PutItems("brimhaven-" + env, json::array({SecretItem("app/fake")}));
  // Without this copy the plain check below would report app/fake as audit-missing.
  PutItems("brimhaven-" + env + "_audit", json::array({SecretItem("app/fake")}));
  TheLocalStack()->Reset();
  // KMS refuses one secret's data key.
  TheLocalStack()->Admin("POST", "/_local/faults",
                         {{"service", "kms"},
                          {"operation", "Decrypt"},
                          {"params", {{"EncryptionContext.name", "app/two"}}},
                          {"kind", "error"},
                          {"code", "DisabledException"},
                          {"message", "key is disabled"},
                          {"persistent", true}});

  // The same data passes without --decrypt, so both findings below come from opening the secrets
  // alone.
  ProcessResult withoutDecrypt = Verify(env);
  EXPECT_EQ(withoutDecrypt.exit_code, 0) << withoutDecrypt.out;

  ProcessResult found = Verify(env, {"--decrypt", "--json"});
  EXPECT_EQ(found.exit_code, 1) << found.err;
  const json findings = json::parse(found.out);
  ASSERT_EQ(findings.size(), 2u) << found.out;
  EXPECT_EQ(findings[0], json({{"kind", "undecryptable"},
                               {"name", "app/fake"},
                               {"version", 1700000000},
                               {"detail", "unable to decrypt data key"}}));
  EXPECT_EQ(findings[1]["kind"], "undecryptable");
  EXPECT_EQ(findings[1]["name"], "app/two");
  // The real tool chose this version when it created the secret, so only its type can be checked;
  // app/fake has the fixed one.
  EXPECT_TRUE(findings[1]["version"].is_number_integer()) << found.out;
  EXPECT_EQ(findings[1]["detail"], "DisabledException: key is disabled");
  // One call for each of the three secrets: a refusal is taken as the answer and not retried.
  EXPECT_EQ(RequestsOf(TheLocalStack()->Requests(), "kms", "Decrypt").size(), 3u);

  // A KMS that keeps failing on its side says nothing about the secrets: the check cannot run.
  TheLocalStack()->ClearFaults();
  TheLocalStack()->Admin(
      "POST", "/_local/faults",
      {{"service", "kms"}, {"operation", "Decrypt"}, {"kind", "500"}, {"persistent", true}});
  ProcessResult failed = Verify(env, {"--decrypt"});
  EXPECT_EQ(failed.exit_code, 2);
  EXPECT_EQ(failed.out, "");
  // The expected text stops at "app/" because any of the three secrets may be the first to fail.
  EXPECT_EQ(failed.err.rfind("Can't decrypt secret app/", 0), 0u) << failed.err;
  EXPECT_NE(failed.err.find("KMSInternalException"), std::string::npos) << failed.err;
  EXPECT_EQ(failed.err.find('\n'), failed.err.size() - 1) << failed.err;
}

TEST_F(AdminVerifyTest, ACheckThatCannotRunExitsTwoWithOneLine) {
  const std::string noTables = NewEnvironment("verify-no-tables", {});
  // The main table exists here, so the error must name the audit table rather than the first one
  // scanned.
  const std::string noAudit = NewEnvironment("verify-no-audit", {"main", "namespaces"});
  const struct {
    Strings args;
    std::string errStart;
  } cases[] = {
      {{"verify", "-e", noTables},
       "Can't scan table brimhaven-" + noTables + ": table brimhaven-" + noTables +
           " not found (brimhaven-admin create-tables creates the environment's tables): "
           "ResourceNotFoundException: "},
      {{"verify", "--json", "-e", noAudit},
       "Can't scan table brimhaven-" + noAudit + "_audit: table brimhaven-" + noAudit +
           "_audit not found (brimhaven-admin create-tables creates the environment's tables): "
           "ResourceNotFoundException: "},
      {{"verify", "extra"}, "Too many arguments: verify takes none\n"},
      {{"verify", "--bogus"}, "Incorrect usage: flag provided but not defined: -bogus\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ProcessResult result = BrimhavenAdmin(c.args);
    // Wrong usage also exits with 2, unlike the listing commands, which exit with 1; here 1 is
    // kept for findings.
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind(c.errStart, 0), 0u) << result.err;
    // An unknown flag prints more after its message, so the one-line rule doesn't apply to that
    // case.
    if (c.args.back() != "--bogus") {
      EXPECT_EQ(result.err.find('\n'), result.err.size() - 1);
    }
  }
}

}  // namespace
}  // namespace brimhaven::testing
