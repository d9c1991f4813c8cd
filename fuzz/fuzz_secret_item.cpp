// A DynamoDB item as a Query returns it, read into a secret record. Whatever reads must write
// back to an item that reads as the same record.
#include <string>

#include "aws/services/dynamodb/attribute_codec.h"
#include "fuzz/fuzz_target.h"
#include "manager/dynamo_secret.h"
#include "manager/errors.h"

namespace brimhaven::fuzz {

// Input passes three gates, JSON syntax, attribute decoding and unmarshalSecret, and a refusal at
// any of them is a normal end. Only a record that passes all three is checked and written back.
int SecretItem(const std::uint8_t* data, std::size_t size) {
  namespace ddb = aws::dynamodb;
  auto json = aws::protocol::Json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return 0;
  ddb::AttributeMap item;
  // Turning off exceptions covers the JSON parser alone; the attribute decoder still reports a bad
  // shape by throwing.
  try {
    item = ddb::DecodeAttributeMap(json);
  } catch (const aws::protocol::DecodeError&) {
    return 0;
  }
  auto secret = manager::unmarshalSecret(item);
  if (!secret.ok()) {
    Require(!secret.error().message().empty(), "a refused item has a message");
    return 0;
  }
  Require(!secret->Name.empty() && secret->UpdatedAt != 0, "a read record has a name and version");
  Require(secret->Class != 0 && secret->Class != 5, "classes 0 and 5 read as the default");
  Require(!secret->Tombstone, "a tombstoned item is never a record");

  manager::Secret copy = *secret;
  // The second trip goes from record to item to record directly, without JSON text in between.
  auto again = manager::unmarshalSecret(asDynamoSecret(copy).ToItem());
  Require(again.ok(), "a record's own item reads back");
  Require(again->Name == secret->Name && again->UpdatedAt == secret->UpdatedAt &&
              again->KeyARN == secret->KeyARN && again->DoNotBroadcast == secret->DoNotBroadcast &&
              again->CrossEnv == secret->CrossEnv,
          "a record's own item reads back as the same record");
  // Compared with the copy given to asDynamoSecret, not with the record first read, so what counts
  // is the class as it was written.
  Require(again->Class == copy.Class, "the written class reads back");
  return 0;
}

}  // namespace brimhaven::fuzz

BRIMHAVEN_FUZZ_ENTRY(brimhaven::fuzz::SecretItem)
