/*
 * Checks the rule that turns stream records into the messages listeners get. Recorded cases go
 * through the Streams decoder, UpdateFor and UpdateMessage, and the result is compared with the
 * message stored beside the record. The other tests pin the exact message text and the decoder's
 * refusal of malformed records.
 */
#include "relay/message_rule.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "aws/services/dynamodbstreams/codec.h"
#include "tests/support/test_util.h"

namespace brimhaven::relay {
namespace {

using nlohmann::json;

// The recorded cases, shared with the test of the environment template's broadcast function.
json Cases() {
  return json::parse(testing::ReadFileOrDie(testing::SourceDir() / "tests" / "relay" / "fixtures" /
                                            "stream_records.json"))["cases"];
}

TEST(UpdateForTest, TheRecordToMessageRule) {
  const json cases = Cases();
  // Through the Streams client's decoder, as the relay gets them.
  json body = {{"Records", json::array()}, {"NextShardIterator", "next"}};
  for (const json& c : cases) body["Records"].push_back(c["record"]);
  auto decoded = aws::dynamodbstreams::DecodeGetRecords({200, {}, body.dump()});
  ASSERT_OK(decoded);
  ASSERT_EQ(decoded->Records.size(), cases.size());
  EXPECT_EQ(decoded->NextShardIterator, "next");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const json& c = cases[i];
    auto update = UpdateFor(decoded->Records[i]);
    // A null message marks a record that must not be relayed. The key has to be present even then,
    // because indexing a const json object with a missing key is undefined.
    if (c["message"].is_null()) {
      EXPECT_FALSE(update.has_value()) << c["what"];
      continue;
    }
    ASSERT_TRUE(update.has_value()) << c["what"];
    // Both sides are compared as parsed JSON, so key order and spacing do not count here.
    EXPECT_EQ(json::parse(UpdateMessage(*update)), c["message"]) << c["what"];
  }
}

TEST(UpdateForTest, MessagesAreTheFormListenersRead) {
  EXPECT_EQ(UpdateMessage({"team/db", "1700000000"}),
            R"({"Name":{"S":"team/db"},"UpdatedAt":{"S":"1700000000"}})");
  EXPECT_EQ(ResetMessage(1700000042),
            R"({"Reset":{"S":"trimmed"},"UpdatedAt":{"S":"1700000042"}})");
}

TEST(UpdateForTest, AMalformedRecordIsAMalformedAnswer) {
  // The bodies fail in turn for a record without dynamodb, one where it is empty, and an attribute
  // value with the unknown type tag Q.
  for (const char* body : {R"({"Records":[{"eventName":"INSERT"}]})",
                           R"({"Records":[{"eventName":"INSERT","dynamodb":{}}]})",
                           R"({"Records":[{"eventName":"INSERT","dynamodb":{"SequenceNumber":"1",
                               "NewImage":{"name":{"Q":"x"}}}}]})"}) {
    auto decoded = aws::dynamodbstreams::DecodeGetRecords({200, {}, body});
    EXPECT_FALSE(decoded.ok()) << body;
  }
}

}  // namespace
}  // namespace brimhaven::relay
