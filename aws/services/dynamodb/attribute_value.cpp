/*
 * Builds, copies, compares and names tagged attribute values. The factories start from a default
 * NULL value, and all but Null then set the type tag and fill the one storage member that goes
 * with it, leaving the others empty. The tag therefore decides which member counts, for the
 * getters and for equality alike. The map sits behind a unique_ptr, so copying needs its own code
 * while moving stays memberwise.
 */
#include "aws/services/dynamodb/attribute_value.h"

namespace brimhaven::aws::dynamodb {

AttributeValue::AttributeValue() = default;
AttributeValue::~AttributeValue() = default;
AttributeValue::AttributeValue(AttributeValue&& other) noexcept = default;
AttributeValue& AttributeValue::operator=(AttributeValue&& other) noexcept = default;

// Written out because a unique_ptr cannot be copied: the map is cloned, which copies nested values
// through this same constructor. map_ is null for values that are not an M, hence the test.
AttributeValue::AttributeValue(const AttributeValue& other)
    : type_(other.type_),
      text_(other.text_),
      bytes_(other.bytes_),
      texts_(other.texts_),
      blobs_(other.blobs_),
      map_(other.map_ ? std::make_unique<AttributeMap>(*other.map_) : nullptr),
      list_(other.list_),
      flag_(other.flag_) {}

AttributeValue& AttributeValue::operator=(const AttributeValue& other) {
  if (this != &other) {
    // The copy is complete before this value changes, so a failed allocation leaves it intact.
    // Assigning from a value nested inside this one, such as an element of its own list, works for
    // the same reason.
    AttributeValue copy(other);
    *this = std::move(copy);
  }
  return *this;
}

AttributeValue AttributeValue::S(std::string value) {
  AttributeValue v;
  v.type_ = Type::kS;
  v.text_ = std::move(value);
  return v;
}

AttributeValue AttributeValue::N(std::string decimal) {
  AttributeValue v;
  v.type_ = Type::kN;
  v.text_ = std::move(decimal);
  return v;
}

AttributeValue AttributeValue::B(Blob value) {
  AttributeValue v;
  v.type_ = Type::kB;
  v.bytes_ = std::move(value);
  return v;
}

AttributeValue AttributeValue::SS(std::vector<std::string> values) {
  AttributeValue v;
  v.type_ = Type::kSS;
  v.texts_ = std::move(values);
  return v;
}

AttributeValue AttributeValue::NS(std::vector<std::string> decimals) {
  AttributeValue v;
  v.type_ = Type::kNS;
  v.texts_ = std::move(decimals);
  return v;
}

AttributeValue AttributeValue::BS(std::vector<Blob> values) {
  AttributeValue v;
  v.type_ = Type::kBS;
  v.blobs_ = std::move(values);
  return v;
}

AttributeValue AttributeValue::M(AttributeMap values) {
  AttributeValue v;
  v.type_ = Type::kM;
  v.map_ = std::make_unique<AttributeMap>(std::move(values));
  return v;
}

AttributeValue AttributeValue::L(std::vector<AttributeValue> values) {
  AttributeValue v;
  v.type_ = Type::kL;
  v.list_ = std::move(values);
  return v;
}

AttributeValue AttributeValue::Null() { return AttributeValue(); }

AttributeValue AttributeValue::Bool(bool value) {
  AttributeValue v;
  v.type_ = Type::kBOOL;
  v.flag_ = value;
  return v;
}

bool operator==(const AttributeValue& a, const AttributeValue& b) {
  if (a.type_ != b.type_) return false;
  using Type = AttributeValue::Type;
  switch (a.type_) {
    case Type::kS:
    case Type::kN:
      // S and N share text_; the tag check above keeps S "1" from equalling N "1". The text is
      // compared as written, so N "1" and N "1.0" differ.
      return a.text_ == b.text_;
    case Type::kB:
      return a.bytes_ == b.bytes_;
    case Type::kSS:
    case Type::kNS:
      // Sets compare in order: "a", "b" does not equal "b", "a".
      return a.texts_ == b.texts_;
    case Type::kBS:
      return a.blobs_ == b.blobs_;
    case Type::kM:
      // Dereferenced to compare contents; comparing the pointers would make two equal maps differ.
      return *a.map_ == *b.map_;
    case Type::kL:
      return a.list_ == b.list_;
    case Type::kNULL:
      return true;
    case Type::kBOOL:
      return a.flag_ == b.flag_;
  }
  return false;
}

const char* TypeName(AttributeValue::Type type) {
  using Type = AttributeValue::Type;
  switch (type) {
    case Type::kS:
      return "S";
    case Type::kN:
      return "N";
    case Type::kB:
      return "B";
    case Type::kSS:
      return "SS";
    case Type::kNS:
      return "NS";
    case Type::kBS:
      return "BS";
    case Type::kM:
      return "M";
    case Type::kL:
      return "L";
    case Type::kNULL:
      return "NULL";
    case Type::kBOOL:
      return "BOOL";
  }
  return "?";
}

}  // namespace brimhaven::aws::dynamodb
