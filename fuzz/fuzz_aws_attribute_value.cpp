// Decodes arbitrary JSON as a DynamoDB item; whatever decodes must encode and decode back to an
// equal item.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "aws/services/dynamodb/attribute_codec.h"

using namespace brimhaven::aws;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto json = protocol::Json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return 0;
  dynamodb::AttributeMap item;
  try {
    item = dynamodb::DecodeAttributeMap(json);
  } catch (const protocol::DecodeError&) {
    return 0;
  }
  protocol::Json encoded = dynamodb::EncodeAttributeMap(item);
  dynamodb::AttributeMap again;
  try {
    again = dynamodb::DecodeAttributeMap(encoded);
  } catch (const protocol::DecodeError&) {
    std::abort();  // our own encoding must always decode
  }
  if (again != item) std::abort();
  return 0;
}
