/*
 * Builds AWS JSON requests, turns error answers into errors, and converts between JSON values and
 * C++ members. A success body is parsed once and handed to a decode callback, which pulls members
 * out with the jsonread functions. Those report a bad value by throwing DecodeError, and
 * DecodeJsonResponse turns that into a returned Error, so jsonread calls belong inside such a
 * callback. The jsonwrite functions go the other way and produce values for the body given to
 * NewJsonRequest.
 */
#include "aws/protocol/json.h"

#include <cmath>
#include <limits>

#include "aws/protocol/timestamps.h"
#include "core/base64.h"
#include "core/format.h"

namespace brimhaven::aws::protocol {

// Fills in the path but no scheme, host or port, so the caller must complete the URL before
// sending.
Result<http::Request> NewJsonRequest(const JsonService& service, std::string_view operation,
                                     const Json& body) {
  http::Request request;
  request.method = "POST";
  request.url.path = "/";
  request.headers.Set("Content-Type",
                      "application/x-amz-json-" + std::string(service.json_version));
  request.headers.Set("X-Amz-Target",
                      std::string(service.target_prefix) + "." + std::string(operation));
  if (service.query_compatible) request.headers.Set("x-amzn-query-mode", "true");
  // A null body would otherwise be written as the text "null", while the request has to carry an
  // object.
  if (body.is_null() || (body.is_object() && body.empty())) {
    request.body = "{}";
    return request;
  }
  // dump() throws on a string that is not valid UTF-8, and the catch turns that into a returned
  // error naming the operation.
  try {
    request.body = body.dump();
  } catch (const Json::exception& e) {
    return Error::New(
        Sprintf("%s: cannot encode the request: a text is not valid UTF-8", operation));
  }
  return request;
}

// The code is looked for in the error type header, then in "code", then in "__type"; the first
// that is non-empty after SanitizeErrorCode wins. Without any code the answer is reported as
// unexpected, even when the body holds a message.
Error ParseJsonError(const OperationName& op, const http::Response& response,
                     bool query_compatible) {
  std::string code;
  std::string message;
  Json body = Json::parse(response.body, nullptr, /*allow_exceptions=*/false);
  // A body that does not parse becomes null and so skips the member lookups, but the headers can
  // still supply a code.
  if (body.is_discarded()) body = Json();
  if (auto header = response.headers.Get("X-Amzn-Errortype"); header && !header->empty()) {
    code = SanitizeErrorCode(*header);
  }
  if (body.is_object()) {
    for (const char* key : {"code", "__type"}) {
      if (!code.empty()) break;
      auto it = body.find(key);
      if (it != body.end() && it->is_string()) code = SanitizeErrorCode(it->get<std::string>());
    }
    for (const char* key : {"message", "Message", "errorMessage"}) {
      auto it = body.find(key);
      if (it != body.end() && it->is_string()) {
        message = it->get<std::string>();
        break;
      }
    }
  }
  // This runs last because the query code replaces whatever was found above. Without a ';' the
  // find gives npos and substr keeps the whole header; a header that starts with ';' leaves the
  // earlier code in place.
  if (query_compatible) {
    // "AWS.SimpleQueueService.NonExistentQueue;Sender": the code SQS's query API used.
    if (auto header = response.headers.Get("x-amzn-query-error"); header) {
      auto semi = header->find(';');
      std::string query_code = header->substr(0, semi);
      if (!query_code.empty()) code = query_code;
    }
  }
  if (code.empty()) return UnexpectedResponse(op, response);
  return Error::AWSService(std::move(code), std::move(message), response.status,
                           RequestIdFromHeaders(response.headers));
}

// An empty or blank body counts as {}, so `decode` still runs and its Require calls can report
// what is absent. The document is passed as mutable because ReadSecret wipes text inside it.
Error DecodeJsonResponse(const OperationName& op, const http::Response& response,
                         const std::function<void(Json&)>& decode) {
  Json body = Json::object();
  if (response.body.find_first_not_of(" \t\r\n") != std::string::npos) {
    body = Json::parse(response.body, nullptr, /*allow_exceptions=*/false);
    if (body.is_discarded()) return MalformedResponse(op, response, "the body is not valid JSON");
    if (!body.is_object()) return MalformedResponse(op, response, "the body is not a JSON object");
  }
  try {
    decode(body);
  } catch (const DecodeError& e) {
    return MalformedResponse(op, response, e.what());
  } catch (const Json::exception& e) {
    return MalformedResponse(op, response, e.what());
  }
  return Error();
}

namespace jsonread {
namespace {

// Reports the JSON type of the value and not its content. Being [[noreturn]], it can end the As...
// functions that have no return after it.
[[noreturn]] void Fail(std::string_view what, std::string_view expected, const Json& value) {
  throw DecodeError(Sprintf("%s: expected %s, got %s", what, expected, value.type_name()));
}

}  // namespace

// An absent key and an explicit null look the same to callers: both give nullptr. The pointer
// refers into `obj`, so it must not outlive or be used after changes to it.
const Json* Member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) throw DecodeError(Sprintf("expected an object around %s", key));
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

// An explicit null counts as missing, while an empty string, 0 or false counts as present.
void Require(const Json& obj, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (Member(obj, key) == nullptr) throw DecodeError(std::string(key) + " is missing");
  }
}

std::string AsString(const Json& value, std::string_view what) {
  if (!value.is_string()) Fail(what, "a string", value);
  return value.get<std::string>();
}

bool AsBool(const Json& value, std::string_view what) {
  if (!value.is_boolean()) Fail(what, "a boolean", value);
  return value.get<bool>();
}

std::int64_t AsInt(const Json& value, std::string_view what, std::int64_t min, std::int64_t max) {
  if (value.is_number_integer()) {
    // The parser stores non-negative integers as unsigned, so they are compared as unsigned before
    // the cast. For a 32-bit member, 3000000000 is above 2147483647 and throws instead of
    // wrapping.
    if (value.is_number_unsigned()) {
      auto v = value.get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(max)) throw DecodeError(Sprintf("%s: out of range", what));
      return static_cast<std::int64_t>(v);
    }
    auto v = value.get<std::int64_t>();
    if (v < min || v > max) throw DecodeError(Sprintf("%s: out of range", what));
    return v;
  }
  // A whole number written with a fraction or exponent is parsed as a double: 3.0 is accepted as
  // 3, while 3.5 ends in Fail.
  if (value.is_number_float()) {
    double d = value.get<double>();
    if (std::isfinite(d) && d == std::floor(d) && d >= static_cast<double>(min) &&
        d <= static_cast<double>(max)) {
      return static_cast<std::int64_t>(d);
    }
  }
  Fail(what, "an integer", value);
}

// JSON has no literal for the non-finite values, so they come as these three exact strings. Other
// strings are refused, even numeric ones such as "1.5".
double AsDouble(const Json& value, std::string_view what) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    if (s == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (s == "Infinity") return std::numeric_limits<double>::infinity();
    if (s == "-Infinity") return -std::numeric_limits<double>::infinity();
  }
  Fail(what, "a number", value);
}

Blob AsBlob(const Json& value, std::string_view what) {
  if (!value.is_string()) Fail(what, "a base64 string", value);
  auto bytes = Base64Decode(value.get_ref<const std::string&>(), Base64Mode::kWire);
  if (!bytes.ok()) throw DecodeError(Sprintf("%s: %s", what, bytes.error().message()));
  return std::move(bytes).value();
}

Timestamp AsTimestamp(const Json& value, std::string_view what) {
  if (value.is_number()) {
    auto t = FromEpochSeconds(value.get<double>());
    if (!t.ok()) throw DecodeError(Sprintf("%s: %s", what, t.error().message()));
    return *t;
  }
  if (value.is_string()) {
    // Members with a timestampFormat trait arrive as ISO-8601 or HTTP-date texts.
    auto t = ParseISO8601(value.get_ref<const std::string&>());
    if (!t.ok()) t = ParseEpochSeconds(value.get_ref<const std::string&>());
    // Each parser is tried only after the one before failed, so when none accepts the text the
    // error shown is that of the HTTP-date parser.
    if (!t.ok()) t = ParseHttpDate(value.get_ref<const std::string&>());
    if (!t.ok()) throw DecodeError(Sprintf("%s: %s", what, t.error().message()));
    return *t;
  }
  Fail(what, "a timestamp", value);
}

// Hands back the same reference it was given, so the result lives only as long as `value`.
const Json& AsObject(const Json& value, std::string_view what) {
  if (!value.is_object()) Fail(what, "an object", value);
  return value;
}

const Json& AsArray(const Json& value, std::string_view what) {
  if (!value.is_array()) Fail(what, "an array", value);
  return value;
}

// In this and the other Read overloads an absent or null member leaves `out` as it was, so a
// default set beforehand survives and an optional stays unset.
void Read(const Json& obj, std::string_view key, std::string& out) {
  if (const Json* v = Member(obj, key)) out = AsString(*v, key);
}
void Read(const Json& obj, std::string_view key, std::optional<std::string>& out) {
  if (const Json* v = Member(obj, key)) out = AsString(*v, key);
}
void Read(const Json& obj, std::string_view key, bool& out) {
  if (const Json* v = Member(obj, key)) out = AsBool(*v, key);
}
void Read(const Json& obj, std::string_view key, std::optional<bool>& out) {
  if (const Json* v = Member(obj, key)) out = AsBool(*v, key);
}
void Read(const Json& obj, std::string_view key, std::int32_t& out) {
  if (const Json* v = Member(obj, key)) {
    // AsInt has already held the value to the 32-bit range, so the cast loses nothing.
    out = static_cast<std::int32_t>(AsInt(*v, key, std::numeric_limits<std::int32_t>::min(),
                                          std::numeric_limits<std::int32_t>::max()));
  }
}
void Read(const Json& obj, std::string_view key, std::optional<std::int32_t>& out) {
  if (Member(obj, key)) {
    // Goes through the plain overload to share its range check; if that throws, `out` has not been
    // touched.
    std::int32_t v = 0;
    Read(obj, key, v);
    out = v;
  }
}
void Read(const Json& obj, std::string_view key, std::int64_t& out) {
  if (const Json* v = Member(obj, key)) {
    out = AsInt(*v, key, std::numeric_limits<std::int64_t>::min(),
                std::numeric_limits<std::int64_t>::max());
  }
}
void Read(const Json& obj, std::string_view key, std::optional<std::int64_t>& out) {
  if (Member(obj, key)) {
    std::int64_t v = 0;
    Read(obj, key, v);
    out = v;
  }
}
void Read(const Json& obj, std::string_view key, double& out) {
  if (const Json* v = Member(obj, key)) out = AsDouble(*v, key);
}
void Read(const Json& obj, std::string_view key, std::optional<double>& out) {
  if (const Json* v = Member(obj, key)) out = AsDouble(*v, key);
}
void Read(const Json& obj, std::string_view key, Blob& out) {
  if (const Json* v = Member(obj, key)) out = AsBlob(*v, key);
}
void Read(const Json& obj, std::string_view key, std::optional<Timestamp>& out) {
  if (const Json* v = Member(obj, key)) out = AsTimestamp(*v, key);
}
void Read(const Json& obj, std::string_view key, std::vector<std::string>& out) {
  if (const Json* v = Member(obj, key)) {
    // Clearing makes the member replace earlier entries instead of adding to them. A null or
    // non-string item throws, which leaves `out` with only the items before it.
    out.clear();
    for (const Json& item : AsArray(*v, key)) out.push_back(AsString(item, key));
  }
}
void Read(const Json& obj, std::string_view key, std::map<std::string, std::string>& out) {
  if (const Json* v = Member(obj, key)) {
    out.clear();
    for (const auto& [k, item] : AsObject(*v, key).items()) out[k] = AsString(item, key);
  }
}

// Takes a mutable document, unlike Read, because the base64 text is overwritten where it stands.
void ReadSecret(Json& obj, std::string_view key, SecureBytes& out) {
  if (!obj.is_object()) throw DecodeError(Sprintf("expected an object around %s", key));
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return;
  if (!it->is_string()) Fail(key, "a base64 string", *it);
  auto& text = it->get_ref<std::string&>();
  auto bytes = Base64DecodeSecure(text, Base64Mode::kWire);
  // Wiped before the result is checked, so the text is cleared when decoding fails too.
  Wipe(text);
  if (!bytes.ok()) throw DecodeError(Sprintf("%s: %s", key, bytes.error().message()));
  out = std::move(bytes).value();
}

}  // namespace jsonread

namespace jsonwrite {

// The parameter is written aws::Blob because plain Blob names this function here; the same goes
// for Timestamp below.
Json Blob(const aws::Blob& bytes) { return Base64Encode(bytes); }

Json Timestamp(aws::Timestamp t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  // Whole seconds go out as an integer and others with a fraction: 2000 ms gives 2, 1500 ms gives
  // 1.5. Anything finer than a millisecond was dropped by the cast above.
  if (ms % 1000 == 0) return Json(static_cast<std::int64_t>(ms / 1000));
  return Json(static_cast<double>(ms) / 1000.0);
}

// dump() would write a non-finite number as null, so these go out as the strings that AsDouble
// reads back.
Json Double(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  return value;
}

}  // namespace jsonwrite

}  // namespace brimhaven::aws::protocol
