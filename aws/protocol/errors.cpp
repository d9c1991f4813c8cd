/*
 * Turns parts of an HTTP response into short text and errors for the caller: a request id, a
 * cleaned error code, or a message naming the service, operation and status. UnexpectedResponse
 * quotes the content type and body through PrintableSnippet, so their control characters do not
 * reach the message.
 */
#include "aws/protocol/errors.h"

#include "core/format.h"

namespace brimhaven::aws::protocol {

std::string RequestIdFromHeaders(const http::Headers& headers) {
  // Listed in order of preference; an empty header counts as absent and the next is tried.
  for (const char* name : {"x-amzn-RequestId", "x-amz-request-id", "x-amz-id-2"}) {
    if (auto value = headers.Get(name); value && !value->empty()) return *value;
  }
  return "";
}

std::string PrintableSnippet(std::string_view text, std::size_t limit) {
  std::string out;
  for (char c : text.substr(0, limit)) {
    auto u = static_cast<unsigned char>(c);
    out.push_back(u >= 0x20 && u < 0x7F ? c : (c == '\n' || c == '\t' || c == '\r' ? ' ' : '?'));
  }
  if (text.size() > limit) out += "...";
  return out;
}

Error UnexpectedResponse(const OperationName& op, const http::Response& response) {
  std::string text =
      Sprintf("%s %s: unexpected HTTP status %d", op.service, op.operation, response.status);
  if (auto type = response.headers.Get("Content-Type"); type && !type->empty()) {
    text += Sprintf(" (%s)", PrintableSnippet(*type, 80));
  }
  if (!response.body.empty()) text += ": " + PrintableSnippet(response.body);
  return Error::HTTP(response.status, std::move(text));
}

Error MalformedResponse(const OperationName& op, const http::Response& response,
                        std::string_view detail) {
  return Error::New(Sprintf("%s %s: malformed response (HTTP status %d): %s", op.service,
                            op.operation, response.status, detail));
}

std::string SanitizeErrorCode(std::string_view code) {
  // The colon cut comes first so that a "#" in the text after it cannot win: "ns#Busy:a#b" becomes
  // "ns#Busy", then "Busy".
  if (auto colon = code.find(':'); colon != std::string_view::npos) code = code.substr(0, colon);
  if (auto hash = code.rfind('#'); hash != std::string_view::npos) code = code.substr(hash + 1);
  // Trim surrounding blanks a proxy might add.
  while (!code.empty() && (code.front() == ' ' || code.front() == '\t')) code.remove_prefix(1);
  while (!code.empty() && (code.back() == ' ' || code.back() == '\t')) code.remove_suffix(1);
  return std::string(code);
}

}  // namespace brimhaven::aws::protocol
