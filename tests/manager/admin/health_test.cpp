// CheckTable and CheckKMS: the requests they send and how each failure is told.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "manager/status_check.h"
#include "tests/manager/admin/admin_fixture.h"

namespace brimhaven::manager {
namespace {

using namespace aws::dynamodb;
using Strings = std::vector<std::string>;

const Error kNoTable =
    Error::AWSService("ResourceNotFoundException", "Requested resource not found", 400, "REQ3");

using CheckTableTest = AdminFixture;

// Nothing is scripted, so each request gets an empty success: tables without items pass the check.
TEST_F(CheckTableTest, ScansEveryTableThenQueriesTheMainTable) {
  ASSERT_OK(m->CheckTable());
  EXPECT_EQ(db->Log(), (Strings{"Scan t", "Scan t_namespaces", "Scan t_audit", "Query t"}));
  for (const ScanInput& scan : db->InputsOf<ScanInput>("Scan")) {
    EXPECT_EQ(scan.Limit, 1);
    EXPECT_EQ(scan.ReturnConsumedCapacity, "INDEXES");
  }
  const QueryInput query = db->InputsOf<QueryInput>("Query").at(0);
  // "name" is a reserved word in DynamoDB expressions, so the key condition has to reach it
  // through the #N placeholder.
  EXPECT_EQ(query.KeyConditionExpression, "#N = :name");
  EXPECT_EQ(query.ExpressionAttributeNames, (ExpressionAttributeNameMap{{"#N", "name"}}));
  EXPECT_EQ(query.ExpressionAttributeValues,
            (AttributeMap{{":name", AttributeValue::S("fakevalue")}}));
  EXPECT_EQ(query.Limit, 1);
  EXPECT_EQ(query.ReturnConsumedCapacity, "INDEXES");
  // Passes for an unset as well as a false ConsistentRead; an explicit true fails.
  EXPECT_NE(query.ConsistentRead, std::optional<bool>(true));
  EXPECT_TRUE(query.IndexName.empty());
}

TEST_F(CheckTableTest, NamesTheTableThatFailedAndKeepsTheServiceError) {
  // The scans of t and t_namespaces use up the two successes, so the error falls on t_audit. That
  // scan being last in the log shows that no query follows a failed scan.
  db->scan_answers = {ScanOutput{}, ScanOutput{}, kNoTable};
  Error err = m->CheckTable();
  EXPECT_EQ(err.message(), "Can't scan table t_audit: " + kNoTable.message());
  EXPECT_EQ(db->Log().back(), "Scan t_audit");

  // The scan script is used up by now, so the three scans succeed by default and the check gets as
  // far as the query.
  db->query_answers = {kNoTable};
  err = m->CheckTable();
  EXPECT_EQ(err.message(), "Can't query table t: " + kNoTable.message());
}

using CheckKMSTest = AdminFixture;

TEST_F(CheckKMSTest, MakesAndOpensADataKeyUnderAStatusContext) {
  ASSERT_OK(m->CheckKMS());
  ASSERT_EQ(kms->generate_calls.size(), 1u);
  ASSERT_EQ(kms->decrypt_calls.size(), 1u);
  const auto& generate = kms->generate_calls[0];
  EXPECT_EQ(generate.KeyId, testing::FakeKMS::kAliasName);
  EXPECT_EQ(generate.KeySpec, "AES_256");
  ASSERT_EQ(generate.EncryptionContext.size(), 2u);
  EXPECT_EQ(generate.EncryptionContext.at("operation"), "status_check");
  EXPECT_FALSE(generate.EncryptionContext.at("timestamp").empty());
  // KMS refuses to decrypt under a context other than the one given at encryption, so the
  // timestamp must be made once and used for both calls.
  EXPECT_EQ(kms->decrypt_calls[0].EncryptionContext, generate.EncryptionContext);
  EXPECT_TRUE(db->Calls().empty());
  EXPECT_TRUE(statter->Snapshot().empty());
}

// A KMS whose Decrypt answers with another key than the one it generated.
class LyingKMS final : public aws::kms::API {
 public:
  Result<aws::kms::GenerateDataKeyOutput> GenerateDataKey(const aws::kms::GenerateDataKeyInput&,
                                                          const closer::ContextPtr&) override {
    aws::kms::GenerateDataKeyOutput out;
    // Filled with 1 where Decrypt fills with 2, so the keys differ even at equal length.
    out.Plaintext = SecureBytes(32, 1);
    out.CiphertextBlob = aws::ToBlob("blob");
    return out;
  }
  Result<aws::kms::DecryptOutput> Decrypt(const aws::kms::DecryptInput&,
                                          const closer::ContextPtr&) override {
    if (!decrypt_error.ok()) return decrypt_error;
    aws::kms::DecryptOutput out;
    out.Plaintext = SecureBytes(plaintext_size, 2);
    return out;
  }
  std::size_t plaintext_size = 32;
  // While this is ok, Decrypt answers with the wrong key; once set, it is returned instead.
  Error decrypt_error;
};

TEST_F(CheckKMSTest, FailuresAreKMSErrorsOrTheMismatchMessage) {
  const Error disabled = Error::AWSService("DisabledException", "key is disabled", 400, "REQ4");
  // The error meets the first KMS call, and the empty decrypt_calls below shows that CheckKMS
  // stops there.
  kms->fail_next = disabled;
  EXPECT_EQ(m->CheckKMS(), disabled);
  EXPECT_TRUE(kms->decrypt_calls.empty());

  const Error denied = Error::AWSService("AccessDeniedException", "no", 400, "REQ5");
  auto failingDecrypt = std::make_shared<LyingKMS>();
  failingDecrypt->decrypt_error = denied;
  ManagerTestPeer::Loader(*m).SetKMS("us-west-2", failingDecrypt);
  EXPECT_EQ(m->CheckKMS(), denied);

  // 32 gives equal length with other bytes, 31 a shorter key and 0 an empty one. A comparison over
  // just the returned length would let 0 pass.
  for (std::size_t size : {32u, 31u, 0u}) {
    auto lying = std::make_shared<LyingKMS>();
    lying->plaintext_size = size;
    ManagerTestPeer::Loader(*m).SetKMS("us-west-2", lying);
    EXPECT_EQ(m->CheckKMS().message(), "kms.Decrypt output not equal to kms.GenerateDataKey output")
        << size;
  }
}

TEST(StatusCheckTimestampTest, RFC1123WithANumericZoneInLocalTime) {
  const char* saved = std::getenv("TZ");
  // Copied, because the setenv calls below may invalidate the pointer that getenv returned.
  const std::string restore = saved ? saved : "";
  // POSIX zone offsets count westward, so "CET-1" is one hour ahead of UTC and "5:30" is behind
  // it: 946684800 is midnight UTC, which becomes 18:30 on the day before.
  const struct {
    const char* tz;
    std::time_t at;
    const char* text;
  } cases[] = {
      {"UTC0", 1551791229, "Tue, 05 Mar 2019 13:07:09 +0000"},
      {"CET-1", 1551791229, "Tue, 05 Mar 2019 14:07:09 +0100"},
      {"<-0530>5:30", 946684800, "Fri, 31 Dec 1999 18:30:00 -0530"},
  };
  for (const auto& c : cases) {
    setenv("TZ", c.tz, 1);
    // Makes the C library read the changed TZ; without it a conversion could still use the
    // previous case's zone.
    tzset();
    EXPECT_EQ(StatusCheckTimestamp(c.at), c.text) << c.tz;
  }
  // TZ belongs to the whole process, so later tests would otherwise run in the last case's zone. A
  // variable that was unset is removed again, not left as empty text.
  if (saved) {
    setenv("TZ", restore.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
}  // namespace brimhaven::manager
