#pragma once

#include <cstdint>
#include <string>

#include "aws/services/dynamodb/attribute_value.h"
#include "core/result.h"
#include "manager/secret.h"

namespace brimhaven::manager {

// A main-table item as a record. Written field by field: every field becomes one attribute,
// none is left out; empty text is NULL, booleans BOOL, integers N. Read back, an absent or NULL
// attribute leaves the zero value and an attribute of the wrong type fails the conversion.
struct dynamoSecret {
  bool Tombstone = false;       // "tombstone"
  std::string Name;             // "name"
  std::string Namespace;        // "namespace"
  std::int64_t UpdatedAt = 0;   // "updated_at"
  std::string Value;            // "value": base64 of the sealed value
  std::string Key;              // "key": base64 of the KMS-encrypted data key
  std::string KeyARN;           // "key_arn"
  bool DoNotBroadcast = false;  // "do_not_broadcast"
  std::int64_t Class = 0;       // "class"
  bool CrossEnv = false;        // "cross_env"
  std::int64_t SelectedAt = 0;  // "selected_at"

  aws::dynamodb::AttributeMap ToItem() const;
  static Result<dynamoSecret> FromItem(const aws::dynamodb::AttributeMap& item);

  // The main-table record of `secret`. A Class outside 1..4 is first set to 3 in the secret too.
  static dynamoSecret Of(Secret& secret);
  // The sealed record of a validated item.
  Result<Secret> toSecret() const;

  // The first missing column decides: "name column value required", then updated_at, value,
  // key.
  Error validate() const;
};

// An audit-table item: every attribute of the main item, then who made the version, with which
// service, and the version it replaced.
struct dynamoSecretAudit : dynamoSecret {
  std::string ActionUser;            // "action_user"
  std::string ServiceName;           // "service_name"
  std::int64_t PreviousVersion = 0;  // "previous_version"

  aws::dynamodb::AttributeMap ToItem() const;
  static Result<dynamoSecretAudit> FromItem(const aws::dynamodb::AttributeMap& item);
};

// dynamoSecret::Of, as a verb.
inline dynamoSecret asDynamoSecret(Secret& secret) { return dynamoSecret::Of(secret); }

// Converts a main- or audit-table item into a sealed record. A tombstoned item gives
// ErrSecretTombstoned before any other test; then the columns are validated ("error validating
// secret from dynamodb: %s") and the base64 columns decoded.
Result<Secret> unmarshalSecret(const aws::dynamodb::AttributeMap& item);

}  // namespace brimhaven::manager
