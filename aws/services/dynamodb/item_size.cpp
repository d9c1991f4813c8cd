/*
 * Estimates how many bytes an item takes up under DynamoDB's size rules by adding the length of
 * each attribute name to the size of its value. ItemSize walks the top level, while ValueSize
 * recurses into maps and lists and hands numbers to NumberSize.
 */
#include "aws/services/dynamodb/item_size.h"

#include <string>

namespace brimhaven::aws::dynamodb {
namespace {

std::size_t NumberSize(const std::string& decimal) {
  // Sign, point and exponent are not digits; leading and trailing zeros are not significant,
  // but counting them only errs on the large side.
  std::size_t digits = 0;
  for (char c : decimal) {
    if (c == 'e' || c == 'E') break;
    if (c >= '0' && c <= '9') ++digits;
  }
  // One byte for every two digits, rounded up, plus one: "-12.50" has 4 digits and gives 3, and
  // "123" gives 3 as well.
  return (digits + 1) / 2 + 1;
}

std::size_t ValueSize(const AttributeValue& value) {
  std::size_t size = 0;
  switch (value.type()) {
    case AttributeValue::Type::kS:
      return value.GetS()->size();
    case AttributeValue::Type::kN:
      return NumberSize(*value.GetN());
    case AttributeValue::Type::kB:
      return value.GetB()->size();
    case AttributeValue::Type::kSS:
      for (const auto& s : *value.GetSS()) size += s.size();
      return size;
    case AttributeValue::Type::kNS:
      for (const auto& n : *value.GetNS()) size += NumberSize(n);
      return size;
    case AttributeValue::Type::kBS:
      for (const auto& b : *value.GetBS()) size += b.size();
      return size;
    case AttributeValue::Type::kM:
      // A container costs 3 bytes plus 1 per element: {"a": "xy"} gives 3 + 1 + 2 + 1 = 7.
      size = 3;
      for (const auto& [key, element] : *value.GetM()) size += key.size() + ValueSize(element) + 1;
      return size;
    case AttributeValue::Type::kL:
      size = 3;
      for (const auto& element : *value.GetL()) size += ValueSize(element) + 1;
      return size;
    case AttributeValue::Type::kNULL:
    case AttributeValue::Type::kBOOL:
      return 1;
  }
  return 0;
}

}  // namespace

// Unlike a nested map, the item itself adds no container overhead, so an empty one is 0.
std::size_t ItemSize(const AttributeMap& item) {
  std::size_t size = 0;
  for (const auto& [name, value] : item) size += name.size() + ValueSize(value);
  return size;
}

}  // namespace brimhaven::aws::dynamodb
