/*
 * Encodes query-protocol requests as form bodies and reads their XML answers. Parameters are kept
 * as name and value texts and joined when the request is built. ParseQueryResponse finds the
 * result element of a success answer, while ParseQueryError extracts code, message and request id
 * from a failed one. The xmlread functions convert element text and throw DecodeError on bad
 * input, so they belong inside a callback run by DecodeXml, which turns that exception into an
 * Error.
 */
#include "aws/protocol/query.h"

#include <charconv>
#include <cmath>

#include "aws/http/url.h"
#include "aws/protocol/json.h"
#include "aws/protocol/timestamps.h"
#include "core/base64.h"
#include "core/format.h"

namespace brimhaven::aws::protocol {

// Both are ordinary entries: params() lists them first, and a later Add of the same name appends a
// second entry instead of replacing one.
QueryParams::QueryParams(std::string_view action, std::string_view version) {
  params_.emplace_back("Action", std::string(action));
  params_.emplace_back("Version", std::string(version));
}

void QueryParams::Add(std::string name, std::string value) {
  params_.emplace_back(std::move(name), std::move(value));
}

void QueryParams::AddBool(std::string name, bool value) {
  Add(std::move(name), value ? "true" : "false");
}

void QueryParams::AddInt(std::string name, std::int64_t value) {
  Add(std::move(name), std::to_string(value));
}

void QueryParams::AddDouble(std::string name, double value) {
  // The non-finite values are spelled out before FormatFloat is reached, in the same form that
  // xmlread::Double accepts.
  if (std::isnan(value)) return Add(std::move(name), "NaN");
  if (std::isinf(value)) return Add(std::move(name), value > 0 ? "Infinity" : "-Infinity");
  Add(std::move(name), FormatFloat(value));
}

void QueryParams::AddBlob(std::string name, const Blob& value) {
  Add(std::move(name), Base64Encode(value));
}

void QueryParams::AddTimestamp(std::string name, Timestamp value) {
  Add(std::move(name), FormatISO8601(value));
}

std::string QueryParams::Encode() const {
  std::string out;
  // Names are encoded as well as values, so an '&' or '=' inside either cannot be taken for a
  // separator. The '=' is written even for an empty value.
  for (const auto& [name, value] : params_) {
    if (!out.empty()) out.push_back('&');
    out += http::UriEncode(name, false);
    out.push_back('=');
    out += http::UriEncode(value, false);
  }
  return out;
}

// The index is used as given, so the caller has to count from 1. ("Tags", 2) gives
// "Tags.member.2", and flattened it gives "Tags.2", where member is ignored.
std::string ListItemName(std::string_view prefix, std::size_t index, bool flattened,
                         std::string_view member) {
  std::string name(prefix);
  if (!flattened) {
    name.push_back('.');
    name += member;
  }
  name.push_back('.');
  name += std::to_string(index);
  return name;
}

std::string MapEntryName(std::string_view prefix, std::size_t index, bool flattened) {
  return ListItemName(prefix, index, flattened, "entry");
}

http::Request NewQueryRequest(const QueryParams& params) {
  http::Request request;
  request.method = "POST";
  request.url.path = "/";
  request.headers.Set("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
  request.body = params.Encode();
  return request;
}

Result<QueryResult> ParseQueryResponse(const OperationName& op, const http::Response& response) {
  // Operations without output may answer with no body at all.
  if (response.body.find_first_not_of(" \t\r\n") == std::string::npos) {
    return QueryResult{XmlDocument(), pugi::xml_node(), RequestIdFromHeaders(response.headers)};
  }
  auto doc = XmlDocument::Parse(response.body);
  if (!doc.ok()) return MalformedResponse(op, response, doc.error().message());
  // pugi nodes are handles that do not own the tree. The document is therefore moved into out
  // before the root is taken, and result must not be used once the document is gone.
  QueryResult out{std::move(doc).value(), {}, {}};
  pugi::xml_node root = out.document.root();
  std::string expected = std::string(op.operation) + "Response";
  // For an operation Foo the root has to be FooResponse, so some other well-formed XML sent with a
  // success status is refused here.
  if (xml::LocalName(root) != expected) {
    return MalformedResponse(op, response,
                             Sprintf("expected <%s>, got <%s>", expected, xml::LocalName(root)));
  }
  out.result = xml::Child(root, std::string(op.operation) + "Result");
  out.request_id = xml::ChildText(xml::Child(root, "ResponseMetadata"), "RequestId");
  // The id in the body wins; the headers are asked only when it is missing or empty.
  if (out.request_id.empty()) out.request_id = RequestIdFromHeaders(response.headers);
  return out;
}

Error ParseQueryError(const OperationName& op, const http::Response& response) {
  auto doc = XmlDocument::Parse(response.body);
  if (!doc.ok()) return UnexpectedResponse(op, response);
  pugi::xml_node root = doc->root();
  pugi::xml_node error;
  std::string request_id;
  // In both layouts the request id is read from the root, beside the error and not inside it. A
  // root with another name leaves error null, so the code stays empty and the answer ends as
  // UnexpectedResponse.
  if (xml::LocalName(root) == "ErrorResponse") {
    error = xml::Child(root, "Error");
    request_id = xml::ChildText(root, "RequestId");
  } else if (xml::LocalName(root) == "Response") {
    error = xml::Child(xml::Child(root, "Errors"), "Error");
    request_id = xml::ChildText(root, "RequestID");
    if (request_id.empty()) request_id = xml::ChildText(root, "RequestId");
  }
  std::string code = error ? SanitizeErrorCode(xml::ChildText(error, "Code")) : "";
  if (code.empty()) return UnexpectedResponse(op, response);
  if (request_id.empty()) request_id = RequestIdFromHeaders(response.headers);
  return Error::AWSService(std::move(code), xml::ChildText(error, "Message"), response.status,
                           std::move(request_id));
}

// decode takes no arguments, so the caller's function has to capture both the element and the
// output. Exceptions other than DecodeError pass through.
Error DecodeXml(const OperationName& op, const http::Response& response,
                const std::function<void()>& decode) {
  try {
    decode();
  } catch (const DecodeError& e) {
    return MalformedResponse(op, response, e.what());
  }
  return Error();
}

namespace xmlread {
namespace {

// from_chars does not skip leading blanks, so a number set on its own line in indented XML would
// fail without this. end is the index of the last character kept, hence the + 1.
std::string Trimmed(pugi::xml_node node) {
  std::string text = xml::Text(node);
  auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  auto end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

}  // namespace

std::int64_t Int(pugi::xml_node node, std::string_view what) {
  std::string text = Trimmed(node);
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be consumed: "12x" stops at the x and is refused. A number too large for
  // int64 sets ec and is refused as well.
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) {
    throw DecodeError(Sprintf("%s: not an integer", what));
  }
  return value;
}

double Double(pugi::xml_node node, std::string_view what) {
  std::string text = Trimmed(node);
  if (text == "NaN") return std::nan("");
  if (text == "Infinity") return HUGE_VAL;
  if (text == "-Infinity") return -HUGE_VAL;
  double value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Same whole-text rule as Int. "1e3" is accepted, while "1e999" is out of range and throws
  // instead of becoming infinity.
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) {
    throw DecodeError(Sprintf("%s: not a number", what));
  }
  return value;
}

// The match is exact, so "True" and "1" throw.
bool Bool(pugi::xml_node node, std::string_view what) {
  std::string text = Trimmed(node);
  if (text == "true") return true;
  if (text == "false") return false;
  throw DecodeError(Sprintf("%s: not a boolean", what));
}

Timestamp Time(pugi::xml_node node, std::string_view what) {
  std::string text = Trimmed(node);
  auto t = ParseISO8601(text);
  // The later formats are tried only after ISO-8601 has failed.
  if (!t.ok()) t = ParseEpochSeconds(text);
  if (!t.ok()) t = ParseHttpDate(text);
  if (!t.ok()) throw DecodeError(Sprintf("%s: not a timestamp", what));
  return *t;
}

Blob Bytes(pugi::xml_node node, std::string_view what) {
  // Only the ends are trimmed; line breaks inside the text reach Base64Decode as they are.
  auto bytes = Base64Decode(Trimmed(node), Base64Mode::kWire);
  if (!bytes.ok()) throw DecodeError(Sprintf("%s: %s", what, bytes.error().message()));
  return std::move(bytes).value();
}

}  // namespace xmlread

}  // namespace brimhaven::aws::protocol
