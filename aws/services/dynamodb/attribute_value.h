#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "aws/protocol/types.h"
#include "core/export.h"

namespace brimhaven::aws::dynamodb {

class AttributeValue;
// An item, a key, or the value of an M attribute: attribute name -> value.
using AttributeMap = std::map<std::string, AttributeValue>;

// A DynamoDB attribute value: exactly one of S, N, B, SS, NS, BS, M, L, NULL, BOOL. Numbers are
// kept as the decimal text DynamoDB sends (no precision is lost); B and BS hold raw bytes.
// A default-constructed value is NULL. Copies are deep; values compare by type and contents.
class BRIMHAVEN_EXPORT AttributeValue {
 public:
  enum class Type { kS, kN, kB, kSS, kNS, kBS, kM, kL, kNULL, kBOOL };

  AttributeValue();
  AttributeValue(const AttributeValue& other);
  AttributeValue(AttributeValue&& other) noexcept;
  AttributeValue& operator=(const AttributeValue& other);
  AttributeValue& operator=(AttributeValue&& other) noexcept;
  ~AttributeValue();

  static AttributeValue S(std::string value);
  static AttributeValue N(std::string decimal);
  static AttributeValue B(Blob value);
  static AttributeValue SS(std::vector<std::string> values);
  static AttributeValue NS(std::vector<std::string> decimals);
  static AttributeValue BS(std::vector<Blob> values);
  static AttributeValue M(AttributeMap values);
  static AttributeValue L(std::vector<AttributeValue> values);
  static AttributeValue Null();
  static AttributeValue Bool(bool value);

  Type type() const { return type_; }
  bool IsS() const { return type_ == Type::kS; }
  bool IsN() const { return type_ == Type::kN; }
  bool IsB() const { return type_ == Type::kB; }
  bool IsSS() const { return type_ == Type::kSS; }
  bool IsNS() const { return type_ == Type::kNS; }
  bool IsBS() const { return type_ == Type::kBS; }
  bool IsM() const { return type_ == Type::kM; }
  bool IsL() const { return type_ == Type::kL; }
  bool IsNull() const { return type_ == Type::kNULL; }
  bool IsBool() const { return type_ == Type::kBOOL; }

  // Accessors of the member that is set; null when the value has another type, so a caller
  // checks and reads in one step: `if (auto* s = v.GetS()) ...`.
  const std::string* GetS() const { return type_ == Type::kS ? &text_ : nullptr; }
  const std::string* GetN() const { return type_ == Type::kN ? &text_ : nullptr; }
  const Blob* GetB() const { return type_ == Type::kB ? &bytes_ : nullptr; }
  const std::vector<std::string>* GetSS() const { return type_ == Type::kSS ? &texts_ : nullptr; }
  const std::vector<std::string>* GetNS() const { return type_ == Type::kNS ? &texts_ : nullptr; }
  const std::vector<Blob>* GetBS() const { return type_ == Type::kBS ? &blobs_ : nullptr; }
  const AttributeMap* GetM() const { return type_ == Type::kM ? map_.get() : nullptr; }
  const std::vector<AttributeValue>* GetL() const { return type_ == Type::kL ? &list_ : nullptr; }
  // BOOL's value; null for other types.
  const bool* GetBool() const { return type_ == Type::kBOOL ? &flag_ : nullptr; }

  friend bool operator==(const AttributeValue& a, const AttributeValue& b);
  friend bool operator!=(const AttributeValue& a, const AttributeValue& b) { return !(a == b); }

 private:
  Type type_ = Type::kNULL;
  std::string text_;                   // S, N
  Blob bytes_;                         // B
  std::vector<std::string> texts_;     // SS, NS
  std::vector<Blob> blobs_;            // BS
  std::unique_ptr<AttributeMap> map_;  // M (a pointer: the map's value type is this class)
  std::vector<AttributeValue> list_;   // L
  bool flag_ = false;                  // BOOL
};

// The type's wire name: "S", "N", ..., "NULL", "BOOL".
BRIMHAVEN_EXPORT const char* TypeName(AttributeValue::Type type);

}  // namespace brimhaven::aws::dynamodb
