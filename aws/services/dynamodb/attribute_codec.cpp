/*
 * Translates attribute values to and from DynamoDB's tagged JSON, where a one-member object names
 * the type and holds the value. The encoders call each other for nested maps and recurse for
 * lists, and the decoders mirror them. Decoding carries a depth count that grows by one per M or L
 * level, so a deeply nested answer ends in a DecodeError instead of ever deeper recursion. A wrong
 * shape or an unknown tag throws as well, so a half-decoded value is not returned.
 */
#include "aws/services/dynamodb/attribute_codec.h"

#include "core/format.h"

namespace brimhaven::aws::dynamodb {

using protocol::DecodeError;
using protocol::Json;
namespace jsonread = protocol::jsonread;
namespace jsonwrite = protocol::jsonwrite;

Json EncodeAttributeValue(const AttributeValue& value) {
  using Type = AttributeValue::Type;
  Json out = Json::object();
  switch (value.type()) {
    case Type::kS:
      // GetS returns null for other types; inside the kS case it cannot, so it is dereferenced
      // without a test.
      out["S"] = *value.GetS();
      break;
    case Type::kN:
      out["N"] = *value.GetN();
      break;
    case Type::kB:
      out["B"] = jsonwrite::Blob(*value.GetB());
      break;
    case Type::kSS:
      out["SS"] = *value.GetSS();
      break;
    case Type::kNS:
      out["NS"] = *value.GetNS();
      break;
    case Type::kBS: {
      Json list = Json::array();
      for (const Blob& b : *value.GetBS()) list.push_back(jsonwrite::Blob(b));
      out["BS"] = std::move(list);
      break;
    }
    case Type::kM:
      out["M"] = EncodeAttributeMap(*value.GetM());
      break;
    case Type::kL: {
      Json list = Json::array();
      for (const AttributeValue& v : *value.GetL()) list.push_back(EncodeAttributeValue(v));
      out["L"] = std::move(list);
      break;
    }
    case Type::kNULL:
      // NULL carries no data: its member is the constant true, the one value the decoder accepts
      // for it.
      out["NULL"] = true;
      break;
    case Type::kBOOL:
      out["BOOL"] = *value.GetBool();
      break;
  }
  return out;
}

Json EncodeAttributeMap(const AttributeMap& map) {
  Json out = Json::object();
  for (const auto& [name, value] : map) out[name] = EncodeAttributeValue(value);
  return out;
}

AttributeValue DecodeAttributeValue(const Json& json, int depth) {
  // Checked before the JSON is looked at. With the limit at 64, a string inside 64 nested lists is
  // decoded at depth 64 and passes, while one inside 65 throws.
  if (depth > kMaxAttributeDepth) throw DecodeError("attribute value nested too deeply");
  if (!json.is_object()) throw DecodeError("attribute value: expected an object");
  if (json.size() != 1) {
    throw DecodeError(Sprintf("attribute value: expected exactly one type, got %d", json.size()));
  }
  auto it = json.begin();
  const std::string& type = it.key();
  const Json& v = it.value();
  if (type == "S") return AttributeValue::S(jsonread::AsString(v, "S"));
  if (type == "N") return AttributeValue::N(jsonread::AsString(v, "N"));
  if (type == "B") return AttributeValue::B(jsonread::AsBlob(v, "B"));
  if (type == "SS" || type == "NS") {
    std::vector<std::string> texts;
    for (const Json& item : jsonread::AsArray(v, type))
      texts.push_back(jsonread::AsString(item, type));
    // SS and NS share the loop because both travel as arrays of strings; the tag alone picks the
    // factory.
    return type == "SS" ? AttributeValue::SS(std::move(texts))
                        : AttributeValue::NS(std::move(texts));
  }
  if (type == "BS") {
    std::vector<Blob> blobs;
    for (const Json& item : jsonread::AsArray(v, "BS"))
      blobs.push_back(jsonread::AsBlob(item, "BS"));
    return AttributeValue::BS(std::move(blobs));
  }
  if (type == "M") return AttributeValue::M(DecodeAttributeMap(v, depth + 1));
  if (type == "L") {
    std::vector<AttributeValue> list;
    for (const Json& item : jsonread::AsArray(v, "L")) {
      list.push_back(DecodeAttributeValue(item, depth + 1));
    }
    return AttributeValue::L(std::move(list));
  }
  if (type == "NULL") {
    if (!jsonread::AsBool(v, "NULL")) throw DecodeError("attribute value: NULL must be true");
    return AttributeValue::Null();
  }
  if (type == "BOOL") return AttributeValue::Bool(jsonread::AsBool(v, "BOOL"));
  throw DecodeError(Sprintf("attribute value: unknown type %q", type));
}

AttributeMap DecodeAttributeMap(const Json& json, int depth) {
  if (depth > kMaxAttributeDepth) throw DecodeError("attribute value nested too deeply");
  AttributeMap out;
  for (const auto& [name, value] : jsonread::AsObject(json, "attribute map").items()) {
    // The depth is passed on unchanged, since the M case added one before calling here. The values
    // of a top-level item thus start at 0, and the item's own map is not counted.
    out.emplace(name, DecodeAttributeValue(value, depth));
  }
  return out;
}

}  // namespace brimhaven::aws::dynamodb
