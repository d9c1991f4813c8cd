#include "relay/message_rule.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace brimhaven::relay {
namespace {

using aws::dynamodb::AttributeMap;
using aws::dynamodb::AttributeValue;
using aws::dynamodbstreams::Record;

AttributeMap Item(const std::string& name, const std::string& updatedAt, AttributeMap extra = {}) {
  AttributeMap item = {{"name", AttributeValue::S(name)},
                       {"updated_at", AttributeValue::N(updatedAt)},
                       {"namespace", AttributeValue::S("team")},
                       {"value", AttributeValue::S("c2VhbGVk")}};
  for (auto& [k, v] : extra) item[k] = v;
  return item;
}

Record Change(const std::string& event, AttributeMap oldImage, AttributeMap newImage) {
  Record r;
  r.eventName = event;
  r.dynamodb.OldImage = std::move(oldImage);
  r.dynamodb.NewImage = std::move(newImage);
  r.dynamodb.SequenceNumber = "1";
  return r;
}

struct Case {
  const char* what;
  Record record;
  std::optional<Update> expected;
};

TEST(UpdateForTest, TheRecordToMessageRule) {
  const auto tombstone = AttributeMap{{"tombstone", AttributeValue::Bool(true)}};
  const auto quiet = AttributeMap{{"do_not_broadcast", AttributeValue::Bool(true)}};
  const auto keys = AttributeMap{{"encrypted_data_keys", AttributeValue::S("old")}};
  const Case cases[] = {
      {"insert", Change("INSERT", {}, Item("team/db", "100")), Update{"team/db", "100"}},
      {"insert not to broadcast", Change("INSERT", {}, Item("team/db", "100", quiet)),
       std::nullopt},
      {"new version", Change("MODIFY", Item("team/db", "100"), Item("team/db", "200")),
       Update{"team/db", "200"}},
      {"revert to an older version",
       Change("MODIFY", Item("team/db", "300"), Item("team/db", "100")), Update{"team/db", "100"}},
      {"tombstone set", Change("MODIFY", Item("team/db", "100"), Item("team/db", "100", tombstone)),
       Update{"team/db", "100"}},
      {"tombstone cleared",
       Change("MODIFY", Item("team/db", "100", tombstone), Item("team/db", "100")),
       Update{"team/db", "100"}},
      {"new version not to broadcast",
       Change("MODIFY", Item("team/db", "100"), Item("team/db", "200", quiet)), std::nullopt},
      {"the put's clean-up update",
       Change("MODIFY", Item("team/db", "200", keys), Item("team/db", "200")), std::nullopt},
      {"remove", Change("REMOVE", Item("team/db", "200"), {}), Update{"team/db", "200"}},
      {"remove of a version not broadcast", Change("REMOVE", Item("team/db", "200", quiet), {}),
       Update{"team/db", "200"}},
      {"keys-only stream", Change("MODIFY", {}, {}), std::nullopt},
      {"no updated_at", Change("INSERT", {}, {{"name", AttributeValue::S("x")}}), std::nullopt},
      {"unknown event", Change("REPLACE", {}, Item("team/db", "1")), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UpdateFor(c.record), c.expected) << c.what;
  }
}

TEST(UpdateForTest, MessagesAreTheFormListenersRead) {
  EXPECT_EQ(UpdateMessage({"team/db", "1700000000"}),
            R"({"Name":{"S":"team/db"},"UpdatedAt":{"S":"1700000000"}})");
  // A name is whatever was stored: it stays one JSON text.
  const std::string odd = "a\"b\\c\n\x01/\xc3\xa9";
  auto parsed = nlohmann::json::parse(UpdateMessage({odd, "1"}));
  EXPECT_EQ(parsed["Name"]["S"], odd);
  EXPECT_EQ(ResetMessage(1700000042),
            R"({"Reset":{"S":"trimmed"},"UpdatedAt":{"S":"1700000042"}})");
}

}  // namespace
}  // namespace brimhaven::relay
