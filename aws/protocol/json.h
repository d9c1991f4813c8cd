#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "aws/http/transport.h"
#include "aws/protocol/errors.h"
#include "aws/protocol/types.h"
#include "core/result.h"
#include "core/secure_bytes.h"

namespace brimhaven::aws::protocol {

using Json = nlohmann::json;

// An awsJson service: "1.0" (DynamoDB, SQS) or "1.1" (KMS) and its X-Amz-Target prefix.
struct JsonService {
  std::string_view json_version;
  std::string_view target_prefix;
  // SQS: sends x-amzn-query-mode and takes error codes from x-amzn-query-error.
  bool query_compatible = false;
};

// POST / with X-Amz-Target, the content type and `body` ("{}" when null). Fails when a text in
// `body` is not valid UTF-8.
Result<http::Request> NewJsonRequest(const JsonService& service, std::string_view operation,
                                     const Json& body);

// The error of a failed awsJson answer. The code comes from x-amzn-query-error (query-compatible
// services), X-Amzn-Errortype, the body's "code" or "__type" (each sanitized); the message from
// "message", "Message" or "errorMessage". Without a code: UnexpectedResponse.
Error ParseJsonError(const OperationName& op, const http::Response& response,
                     bool query_compatible);

// Thrown by the readers below on a member of the wrong type; the decoder turns it into a
// MalformedResponse error. Never escapes DecodeJsonResponse.
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses the body of a success answer as a JSON object (an empty body counts as {}) and hands
// it to `decode`; a parse failure, a non-object or a DecodeError becomes MalformedResponse.
Error DecodeJsonResponse(const OperationName& op, const http::Response& response,
                         const std::function<void(Json&)>& decode);

// The same into a new Output that `fill` sets from the body.
template <typename Output>
Result<Output> DecodeJsonOutput(const OperationName& op, const http::Response& response,
                                const std::function<void(const Json&, Output&)>& fill) {
  Output out;
  Error err = DecodeJsonResponse(op, response, [&](Json& body) { fill(body, out); });
  if (!err.ok()) return err;
  return out;
}

namespace jsonread {
// Member `key` of object `obj`; null when absent or JSON null. Throws when `obj` is no object.
const Json* Member(const Json& obj, std::string_view key);
// Throws DecodeError ("<key> is missing") for the first of `keys` that Member finds no value
// for: the members an operation goes on to use, which a reader would otherwise leave empty.
void Require(const Json& obj, std::initializer_list<std::string_view> keys);
// Typed readers: leave `out` untouched when the member is absent or null; throw DecodeError on a
// wrong type or an out-of-range number.
void Read(const Json& obj, std::string_view key, std::string& out);
void Read(const Json& obj, std::string_view key, std::optional<std::string>& out);
void Read(const Json& obj, std::string_view key, bool& out);
void Read(const Json& obj, std::string_view key, std::optional<bool>& out);
void Read(const Json& obj, std::string_view key, std::int32_t& out);
void Read(const Json& obj, std::string_view key, std::optional<std::int32_t>& out);
void Read(const Json& obj, std::string_view key, std::int64_t& out);
void Read(const Json& obj, std::string_view key, std::optional<std::int64_t>& out);
void Read(const Json& obj, std::string_view key, double& out);
void Read(const Json& obj, std::string_view key, std::optional<double>& out);
void Read(const Json& obj, std::string_view key, Blob& out);
void Read(const Json& obj, std::string_view key, std::optional<Timestamp>& out);
void Read(const Json& obj, std::string_view key, std::vector<std::string>& out);
void Read(const Json& obj, std::string_view key, std::map<std::string, std::string>& out);
// Reads a base64 member into wiped memory and wipes the member's text in `obj`.
void ReadSecret(Json& obj, std::string_view key, SecureBytes& out);

// Value converters with the same rules, for list and map elements.
std::string AsString(const Json& value, std::string_view what);
bool AsBool(const Json& value, std::string_view what);
std::int64_t AsInt(const Json& value, std::string_view what, std::int64_t min, std::int64_t max);
double AsDouble(const Json& value, std::string_view what);  // also "NaN", "Infinity", "-Infinity"
Blob AsBlob(const Json& value, std::string_view what);
Timestamp AsTimestamp(const Json& value, std::string_view what);  // epoch seconds
const Json& AsObject(const Json& value, std::string_view what);
const Json& AsArray(const Json& value, std::string_view what);
}  // namespace jsonread

namespace jsonwrite {
// Blobs as base64, timestamps as epoch seconds, doubles that are not finite as "NaN",
// "Infinity" and "-Infinity".
Json Blob(const aws::Blob& bytes);
Json Timestamp(aws::Timestamp t);
Json Double(double value);
}  // namespace jsonwrite

}  // namespace brimhaven::aws::protocol
