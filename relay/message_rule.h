#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "aws/services/dynamodbstreams/types.h"

namespace brimhaven::relay {

// One update broadcast: the secret's name and the "updated_at" of the version it names.
struct Update {
  std::string Name;
  std::string UpdatedAt;  // the number as the table holds it
  bool operator==(const Update&) const = default;
};

// The broadcast a main-table stream record calls for, if any:
//  - INSERT: the new item's version, unless that version has "do_not_broadcast" true;
//  - MODIFY: the new item's version when its "updated_at" or "tombstone" changed (a revert makes
//    an older version current, a tombstone hides the secret), unless the new version has
//    "do_not_broadcast" true; none when neither changed (the put's clean-up update);
//  - REMOVE: the old item's name and version, whatever its "do_not_broadcast": the secret is
//    gone and must leave every cache.
// A record without the images it needs (a stream not of NEW_AND_OLD_IMAGES) or without a text
// "name" and a number "updated_at" calls for none.
std::optional<Update> UpdateFor(const aws::dynamodbstreams::Record& record);

// The SNS message body listeners read: {"Name":{"S":NAME},"UpdatedAt":{"S":UPDATED_AT}}.
std::string UpdateMessage(const Update& update);

// The message that tells every listener to empty its cache, published when stream records were
// trimmed before the relay read them: {"Reset":{"S":"trimmed"},"UpdatedAt":{"S":"<now>"}}.
std::string ResetMessage(std::int64_t nowUnixSeconds);

}  // namespace brimhaven::relay
