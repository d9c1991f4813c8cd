#pragma once

#include "aws/protocol/json.h"
#include "aws/services/dynamodb/attribute_value.h"

namespace brimhaven::aws::dynamodb {

// DynamoDB's JSON form of attribute values: {"S": "text"}, {"N": "12.5"}, {"B": "<base64>"},
// {"SS": [...]}, {"NS": [...]}, {"BS": [...]}, {"M": {...}}, {"L": [...]}, {"NULL": true},
// {"BOOL": false}.
protocol::Json EncodeAttributeValue(const AttributeValue& value);
protocol::Json EncodeAttributeMap(const AttributeMap& map);

// The reverse. Throws protocol::DecodeError on anything but exactly one known member of the
// right type, invalid base64, or nesting deeper than kMaxAttributeDepth.
inline constexpr int kMaxAttributeDepth = 64;
AttributeValue DecodeAttributeValue(const protocol::Json& json, int depth = 0);
AttributeMap DecodeAttributeMap(const protocol::Json& json, int depth = 0);

}  // namespace brimhaven::aws::dynamodb
