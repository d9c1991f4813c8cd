/*
 * Turns a failed rest-xml answer into an Error. With a blank body the code comes from the status
 * alone; otherwise the Error element, at the root or inside an ErrorResponse, supplies code and
 * message. The request id starts from the headers and gives way to one found in the body.
 */
#include "aws/protocol/rest_xml.h"

#include "aws/protocol/xml.h"

namespace brimhaven::aws::protocol {
namespace {

// An empty result means that the status has no code here, and the caller then reports
// UnexpectedResponse.
std::string StatusCode(int status) {
  switch (status) {
    case 301:
      return "MovedPermanently";
    case 304:
      return "NotModified";
    case 400:
      return "BadRequest";
    case 403:
      return "Forbidden";
    case 404:
      return "NotFound";
    case 405:
      return "MethodNotAllowed";
    case 409:
      return "Conflict";
    case 412:
      return "PreconditionFailed";
    case 416:
      return "RequestedRangeNotSatisfiable";
    case 500:
      return "InternalError";
    case 503:
      return "ServiceUnavailable";
    default:
      return "";
  }
}

}  // namespace

Error ParseRestXmlError(const OperationName& op, const http::Response& response) {
  std::string request_id = RequestIdFromHeaders(response.headers);
  // This header wins here even when RequestIdFromHeaders picked another one.
  if (auto amz = response.headers.Get("x-amz-request-id"); amz && !amz->empty()) {
    request_id = *amz;
  }
  if (response.body.find_first_not_of(" \t\r\n") == std::string::npos) {
    std::string code = StatusCode(response.status);
    if (code.empty()) return UnexpectedResponse(op, response);
    return Error::AWSService(std::move(code), "", response.status, std::move(request_id));
  }
  auto doc = XmlDocument::Parse(response.body);
  if (!doc.ok()) return UnexpectedResponse(op, response);
  pugi::xml_node error = doc->root();
  if (xml::LocalName(error) == "ErrorResponse") {
    std::string outer_id = xml::ChildText(error, "RequestId");
    if (!outer_id.empty()) request_id = outer_id;
    error = xml::Child(error, "Error");
  }
  if (xml::LocalName(error) != "Error") return UnexpectedResponse(op, response);
  std::string code = SanitizeErrorCode(xml::ChildText(error, "Code"));
  if (code.empty()) return UnexpectedResponse(op, response);
  // Read last, so an id inside Error beats one beside it in ErrorResponse, which in turn beats the
  // headers.
  std::string body_id = xml::ChildText(error, "RequestId");
  if (!body_id.empty()) request_id = body_id;
  return Error::AWSService(std::move(code), xml::ChildText(error, "Message"), response.status,
                           std::move(request_id));
}

}  // namespace brimhaven::aws::protocol
