/*
 * Turns the body of a received SQS message into a Secret in two steps: DecodeMessage reads the
 * envelope, and its RawSecret, itself JSON text, goes to DecodeSecret. Both parse the text, walk
 * the object's keys and stop at the first value of the wrong type. A missing key is no error here;
 * PollForSecret checks that a name or a reset arrived.
 */
#include "queue/message.h"

#include <nlohmann/json.hpp>

#include <array>
#include <utility>

namespace brimhaven::queue {

namespace {

using nlohmann::ordered_json;

bool SameKey(std::string_view a, std::string_view b) {
  // Equal lengths keep b[i] in range below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds A to Z alone, whatever the locale; other bytes must match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The JSON kind of a value as the error texts name it.
const char* KindOf(const ordered_json& value) {
  switch (value.type()) {
    case ordered_json::value_t::object:
      return "object";
    case ordered_json::value_t::array:
      return "array";
    case ordered_json::value_t::string:
      return "string";
    case ordered_json::value_t::boolean:
      return "bool";
    // Only numbers are left: the callers deal with null before they ask.
    default:
      return "number";
  }
}

Error TypeError(const ordered_json& value, std::string_view field, std::string_view type) {
  return Errorf("cannot decode %s into field %s of type %s", KindOf(value), field, type);
}

Result<ordered_json> Parse(std::string_view text) {
  try {
    return ordered_json::parse(text);
  } catch (const ordered_json::parse_error& e) {
    // Drop the library's "[json.exception.parse_error.101] " tag; the rest says where and why.
    std::string_view what = e.what();
    // rfind from position 0 matches only at the start, so a text without the tag is kept whole.
    if (auto end = what.find("] "); what.rfind("[json.exception.", 0) == 0 && end != what.npos) {
      what.remove_prefix(end + 2);
    }
    return Error::New(std::string(what));
  }
}

// Assigns a JSON text to `out`; null leaves it alone.
Error DecodeText(const ordered_json& value, std::string_view field, std::string& out) {
  if (value.is_null()) return Error();
  if (!value.is_string()) return TypeError(value, field, "string");
  out = value.get<std::string>();
  return Error();
}

Error DecodeAttribute(const ordered_json& value, std::string_view field, StringAttribute& out) {
  if (value.is_null()) return Error();
  if (!value.is_object()) return TypeError(value, field, "object");
  for (const auto& [key, inner] : value.items()) {
    if (!SameKey(key, "S")) continue;
    // The inner key extends the path: {"Name":{"S":5}} gives "cannot decode number into field
    // Secret.Name.S of type string".
    if (Error err = DecodeText(inner, std::string(field) + ".S", out.S); !err.ok()) return err;
  }
  return Error();
}

}  // namespace

FormatRecord Message::Describe() const {
  return FormatRecord{"queue.Message",
                      {{"Type", Type},
                       {"MessageID", MessageID},
                       {"RawSecret", RawSecret},
                       {"Timestamp", Timestamp},
                       {"SignatureVersion", SignatureVersion},
                       {"Signature", Signature},
                       {"SigningCertURL", SigningCertURL},
                       {"UnsubscribeURL", UnsubscribeURL}}};
}

Result<Message> DecodeMessage(std::string_view body) {
  auto json = Parse(body);
  if (!json.ok()) return json.error();
  Message message;
  // A body of null gives an empty envelope, whose empty RawSecret then fails in DecodeSecret as
  // text that is not JSON.
  if (json->is_null()) return message;
  if (!json->is_object()) return Errorf("cannot decode %s into a queue.Message", KindOf(*json));
  // Pointers into the local message, used only before it is returned. Errors use the JSON names,
  // so a bad RawSecret is reported as field Message.Message.
  const std::array<std::pair<const char*, std::string*>, 8> fields{{
      {"Type", &message.Type},
      {"MessageID", &message.MessageID},
      {"Message", &message.RawSecret},
      {"Timestamp", &message.Timestamp},
      {"SignatureVersion", &message.SignatureVersion},
      {"Signature", &message.Signature},
      {"SigningCertURL", &message.SigningCertURL},
      {"UnsubscribeURL", &message.UnsubscribeURL},
  }};
  // ordered_json keeps the keys in text order, so for "messageid" followed by "MessageID" the
  // second wins; a sorted object would visit the capitalised key first and let the other overwrite
  // it.
  for (const auto& [key, value] : json->items()) {
    for (const auto& [name, field] : fields) {
      if (!SameKey(key, name)) continue;
      Error err = DecodeText(value, std::string("Message.") + name, *field);
      if (!err.ok()) return err;
    }
  }
  return message;
}

Result<Secret> DecodeSecret(std::string_view text) {
  auto json = Parse(text);
  if (!json.ok()) return json.error();
  Secret secret;
  if (json->is_null()) return secret;
  if (!json->is_object()) return Errorf("cannot decode %s into a queue.Secret", KindOf(*json));
  for (const auto& [key, value] : json->items()) {
    // Stays a success for Reset and for unknown keys, so the check below lets them pass.
    Error err;
    if (SameKey(key, "UpdatedAt")) {
      err = DecodeAttribute(value, "Secret.UpdatedAt", secret.UpdatedAt);
    } else if (SameKey(key, "Name")) {
      err = DecodeAttribute(value, "Secret.Name", secret.Name);
    } else if (SameKey(key, "Reset")) {
      // Its value says nothing more: the key itself is the message.
      secret.Reset = true;
    }
    if (!err.ok()) return err;
  }
  return secret;
}

}  // namespace brimhaven::queue
