/*
 * Decides whether a patch is acceptable and converts it to and from JSON. Reading parses the text
 * into a JSON tree, from which small typed readers fill the optional fields; null and absent
 * members leave them unset. Writing builds such a tree, dumps it and wipes the tree's copy of the
 * plaintext. Reading checks form only, so Validate still has to run on a decoded patch.
 */
#include "manager/patch_input.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <limits>

#include "core/base64.h"
#include "core/format.h"
#include "core/secure_bytes.h"
#include "manager/errors.h"

namespace brimhaven::manager {

Error PatchInput::Validate() {
  // Sealing a new value fills UpdatedAt, Key, Value and KeyARN in this same object. Without this
  // early return, a second Validate of a sealed input would be refused by the check on those four
  // below.
  if (validated_) return Error();
  if (Autogenerate && Plaintext) return ErrAutogenerateAndPlaintextBothSent;
  if (Autogenerate) {
    if (Error err = Autogenerate->Validate(); !err.ok()) return err;
  }
  if (UpdatedAt || Key || Value || KeyARN) {
    return Error::New("attributes UpdatedAt, Key, Value, KeyARN should not be sent to be patched");
  }
  if (Class && (*Class < kMinSecretClass || *Class > kMaxSecretClass)) return ErrInvalidClass;
  validated_ = true;
  return Error();
}

// Patch asks this again after the value has been sealed and wiped, so the answer rests on presence
// and length, not on content. A present but empty Plaintext alone gives false.
bool PatchInput::hasPlaintextUpdates() const {
  return Autogenerate.has_value() || (Plaintext && !Plaintext->empty());
}

// ---- JSON ----

namespace {

using Json = nlohmann::ordered_json;

template <typename T>
Json OrNull(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// The size test comes first because std::equal reads as many bytes from b as a has. The bytes are
// taken as unsigned char since std::tolower is undefined for negative values.
bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// The member for `key`: an exact match first, then one that differs only in letter case.
const Json* Member(const Json& object, std::string_view key) {
  // With {"name":"a","Name":"b"} the key "Name" gives "b", although it comes second. Without an
  // exact match the first candidate in document order wins, since ordered_json keeps that order.
  if (auto it = object.find(std::string(key)); it != object.end()) return &*it;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (EqualFold(it.key(), key)) return &it.value();
  }
  return nullptr;
}

Error WrongType(std::string_view key, std::string_view want) {
  return Errorf("patch input: \"%s\" must be %s", key, want);
}

// Null and absent members leave the field absent.
Error ReadBool(const Json& object, std::string_view key, std::optional<bool>& out) {
  const Json* v = Member(object, key);
  if (v == nullptr || v->is_null()) return Error();
  if (!v->is_boolean()) return WrongType(key, "a boolean");
  out = v->get<bool>();
  return Error();
}

Error ReadText(const Json& object, std::string_view key, std::optional<std::string>& out) {
  const Json* v = Member(object, key);
  if (v == nullptr || v->is_null()) return Error();
  if (!v->is_string()) return WrongType(key, "a string");
  out = v->get<std::string>();
  return Error();
}

Error ReadInt(const Json& object, std::string_view key, std::int64_t min, std::int64_t max,
              std::optional<std::int64_t>& out) {
  const Json* v = Member(object, key);
  if (v == nullptr || v->is_null()) return Error();
  bool fits = false;
  std::int64_t n = 0;
  // The parser stores -3 as signed and 3 as unsigned, and is_number_integer is true for both,
  // hence the extra test. An unsigned 9223372036854775808 is one above the int64 maximum, so fits
  // stays false; 3.0 is a float, enters neither branch and is refused too.
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    n = v->get<std::int64_t>();
    fits = true;
  } else if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    fits = u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    n = static_cast<std::int64_t>(u);
  }
  if (!fits || n < min || n > max) {
    return WrongType(key, Sprintf("an integer from %d to %d", min, max));
  }
  out = n;
  return Error();
}

constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

}  // namespace

std::string PatchInput::ToJSON() const {
  Json j;
  j["Name"] = Name;
  if (Plaintext && !Plaintext->empty()) {
    SecureBytes encoded = Base64EncodeSecure(*Plaintext);
    j["plaintext"] = std::string(encoded.begin(), encoded.end());
  }
  if (DoNotBroadcast) j["do_not_broadcast"] = *DoNotBroadcast;
  if (Class) j["class"] = static_cast<int>(*Class);
  if (CrossEnv) j["cross_env"] = *CrossEnv;
  j["autogenerate"] = Autogenerate ? Json{{"length", Autogenerate->Length}} : Json(nullptr);
  j["UpdatedAt"] = OrNull(UpdatedAt);
  j["Key"] = OrNull(Key);
  j["Value"] = OrNull(Value);
  j["KeyARN"] = OrNull(KeyARN);
  j["ActionUser"] = OrNull(ActionUser);
  // Bytes that are not valid UTF-8 become the replacement character; the default handler would
  // throw instead. The indent of -1 gives a single line.
  std::string out = j.dump(-1, ' ', false, Json::error_handler_t::replace);
  // The contains test matters: indexing a missing key would insert a null, and get_ref to a string
  // would then throw.
  if (j.contains("plaintext")) Wipe(j["plaintext"].get_ref<std::string&>());
  return out;
}

Result<PatchInput> PatchInput::FromJSON(std::string_view text) {
  Json j = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return Error::New("patch input: not a valid JSON text");
  if (!j.is_object()) return Error::New("patch input: not a JSON object");

  PatchInput input;
  std::optional<std::string> name;
  if (Error err = ReadText(j, "Name", name); !err.ok()) return err;
  input.Name = name.value_or("");

  if (const Json* v = Member(j, "plaintext"); v != nullptr && !v->is_null()) {
    if (!v->is_string()) return WrongType("plaintext", "a base64 string");
    auto decoded = Base64Decode(v->get_ref<const std::string&>(), Base64Mode::kStored);
    if (!decoded.ok())
      return Wrapf(decoded.error(), "patch input: \"plaintext\": %s", decoded.error());
    input.Plaintext = SecureBytes(decoded->begin(), decoded->end());
    Wipe(*decoded);
  }
  // The parsed document still holds the base64 text of the plaintext.
  if (auto it = j.find("plaintext"); it != j.end() && it->is_string()) {
    Wipe(it->get_ref<std::string&>());
  }

  if (Error err = ReadBool(j, "do_not_broadcast", input.DoNotBroadcast); !err.ok()) return err;
  std::optional<std::int64_t> secretClass;
  // The bounds are those of the SecretClass type, so the cast below cannot change the number. A
  // class of 5 is therefore read without error and refused later by Validate.
  if (Error err = ReadInt(j, "class", std::numeric_limits<SecretClass>::min(),
                          std::numeric_limits<SecretClass>::max(), secretClass);
      !err.ok()) {
    return err;
  }
  if (secretClass) input.Class = static_cast<SecretClass>(*secretClass);
  if (Error err = ReadBool(j, "cross_env", input.CrossEnv); !err.ok()) return err;

  if (const Json* v = Member(j, "autogenerate"); v != nullptr && !v->is_null()) {
    if (!v->is_object()) return WrongType("autogenerate", "an object");
    std::optional<std::int64_t> length;
    if (Error err = ReadInt(*v, "length", kInt64Min, kInt64Max, length); !err.ok()) return err;
    // An object without a length still counts as a request to generate, with Length 0. Judging the
    // length is left to Autogenerate->Validate.
    input.Autogenerate = FillPlaintextRequest{length.value_or(0)};
  }

  if (Error err = ReadInt(j, "UpdatedAt", kInt64Min, kInt64Max, input.UpdatedAt); !err.ok()) {
    return err;
  }
  if (Error err = ReadText(j, "Key", input.Key); !err.ok()) return err;
  if (Error err = ReadText(j, "Value", input.Value); !err.ok()) return err;
  if (Error err = ReadText(j, "KeyARN", input.KeyARN); !err.ok()) return err;
  if (Error err = ReadText(j, "ActionUser", input.ActionUser); !err.ok()) return err;
  return input;
}

}  // namespace brimhaven::manager
