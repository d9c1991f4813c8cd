/*
 * Decides which stream records call for a broadcast and builds the JSON bodies. UpdateFor picks
 * the old or new image by event name, filters it, and hands it to VersionOf, which has the last
 * word: an image without usable fields gives no update. The resulting Update is what UpdateMessage
 * turns into text.
 */
#include "relay/message_rule.h"

#include <nlohmann/json.hpp>

namespace brimhaven::relay {
namespace {

using aws::dynamodb::AttributeMap;
using aws::dynamodb::AttributeValue;

const AttributeValue* Find(const AttributeMap& item, const std::string& key) {
  auto it = item.find(key);
  return it == item.end() ? nullptr : &it->second;
}

bool Same(const AttributeValue* a, const AttributeValue* b) {
  // Two absent attributes are equal and one absent is a difference, so a tombstone that first
  // appears counts as a change.
  if (!a || !b) return a == b;
  return *a == *b;
}

bool DoNotBroadcast(const AttributeMap& item) {
  const AttributeValue* flag = Find(item, "do_not_broadcast");
  return flag && flag->GetBool() && *flag->GetBool();
}

std::optional<Update> VersionOf(const AttributeMap& item) {
  const AttributeValue* name = Find(item, "name");
  const AttributeValue* updatedAt = Find(item, "updated_at");
  if (!name || !name->GetS() || !updatedAt || !updatedAt->GetN()) return std::nullopt;
  return Update{*name->GetS(), *updatedAt->GetN()};
}

// Going through the JSON library escapes the text: a"b becomes {"S":"a\"b"}.
std::string Attribute(const std::string& text) { return nlohmann::json{{"S", text}}.dump(); }

}  // namespace

std::optional<Update> UpdateFor(const aws::dynamodbstreams::Record& record) {
  const auto& change = record.dynamodb;
  if (record.eventName == "REMOVE") return VersionOf(change.OldImage);
  if (record.eventName == "INSERT") {
    if (DoNotBroadcast(change.NewImage)) return std::nullopt;
    return VersionOf(change.NewImage);
  }
  // Without an old image the comparisons below could see changes that never happened, so such a
  // record gives nothing.
  if (record.eventName != "MODIFY" || change.OldImage.empty()) return std::nullopt;
  if (DoNotBroadcast(change.NewImage)) return std::nullopt;
  if (Same(Find(change.OldImage, "updated_at"), Find(change.NewImage, "updated_at")) &&
      Same(Find(change.OldImage, "tombstone"), Find(change.NewImage, "tombstone"))) {
    return std::nullopt;
  }
  return VersionOf(change.NewImage);
}

std::string UpdateMessage(const Update& update) {
  return "{\"Name\":" + Attribute(update.Name) + ",\"UpdatedAt\":" + Attribute(update.UpdatedAt) +
         "}";
}

std::string ResetMessage(std::int64_t nowUnixSeconds) {
  return "{\"Reset\":{\"S\":\"trimmed\"},\"UpdatedAt\":" +
         Attribute(std::to_string(nowUnixSeconds)) + "}";
}

}  // namespace brimhaven::relay
