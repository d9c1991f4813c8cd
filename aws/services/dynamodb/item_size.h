#pragma once

#include <cstddef>

#include "aws/services/dynamodb/attribute_value.h"

namespace brimhaven::aws::dynamodb {

// The most an item may take, attribute names included.
inline constexpr std::size_t kMaxItemSize = 400 * 1024;

// The size of an item as DynamoDB counts it against kMaxItemSize: per attribute its name's
// UTF-8 bytes plus its value's size (texts their UTF-8 bytes, binaries their bytes, numbers
// one byte per two significant digits plus one, NULL and booleans one byte, lists and maps three
// bytes plus their elements, one byte each more, and a map's keys). Where DynamoDB's own count
// is only approximate (numbers), this errs on the large side, so an item it accepts as fitting
// does fit.
std::size_t ItemSize(const AttributeMap& item);

}  // namespace brimhaven::aws::dynamodb
