/*
 * Turns a CreateToken input into an unsigned JSON POST and a 2xx answer back into tokens. The
 * encoder also attaches the parser for failed answers, so that OAuth errors keep their own text.
 * Both directions go through a JSON document that holds secrets, and WipeStrings clears its
 * strings once they have been copied out.
 */
#include "aws/services/ssooidc/codec.h"

#include "aws/protocol/json.h"
#include "core/format.h"
#include "core/secure_bytes.h"

namespace brimhaven::aws::ssooidc {

namespace {

// Wipes string values at the top level only; a request's scope array is left as it is. get_ref
// gives the stored string itself, where a copy would leave the original in place.
void WipeStrings(protocol::Json& doc) {
  for (auto& [key, value] : doc.items()) {
    if (value.is_string()) Wipe(value.get_ref<std::string&>());
  }
}

}  // namespace

Result<client::Call> EncodeCreateToken(const CreateTokenInput& input) {
  protocol::Json body = protocol::Json::object();
  body["clientId"] = input.clientId;
  body["clientSecret"] = input.clientSecret;
  body["grantType"] = input.grantType;
  if (!input.refreshToken.empty()) body["refreshToken"] = input.refreshToken;
  if (!input.scope.empty()) body["scope"] = input.scope;
  client::Call call;
  call.operation = "CreateToken";
  call.request.method = "POST";
  call.request.url.path = "/token";
  call.request.headers.Set("Content-Type", "application/json");
  try {
    // dump throws on invalid UTF-8, so the document is wiped on that path as well.
    call.request.body = body.dump();
  } catch (const protocol::Json::exception&) {
    WipeStrings(body);
    return Error::New("sso-oidc CreateToken: the request holds text that is not UTF-8");
  }
  WipeStrings(body);
  call.unsigned_request = true;
  call.parse_error = [](const http::Response& response) {
    Error error = protocol::ParseJsonError({kService, "CreateToken"}, response, false);
    // Only a service error without a message goes on. The body is then parsed again without
    // exceptions, and anything but an object keeps the first error.
    if (!error.IsAWSService() || !error.service_message().empty()) return error;
    // OAuth errors carry their explanation in "error_description" rather than "message".
    protocol::Json answer = protocol::Json::parse(response.body, nullptr, false);
    if (!answer.is_object()) return error;
    auto it = answer.find("error_description");
    if (it == answer.end() || !it->is_string()) return error;
    return Error::AWSService(error.code(), it->get<std::string>(), error.http_status(),
                             error.request_id());
  };
  return call;
}

Result<CreateTokenOutput> DecodeCreateToken(const http::Response& response) {
  CreateTokenOutput out;
  Error err =
      protocol::DecodeJsonResponse({kService, "CreateToken"}, response, [&](protocol::Json& body) {
        protocol::jsonread::Read(body, "accessToken", out.accessToken);
        protocol::jsonread::Read(body, "tokenType", out.tokenType);
        protocol::jsonread::Read(body, "expiresIn", out.expiresIn);
        protocol::jsonread::Read(body, "refreshToken", out.refreshToken);
        // Wiped before the checks below, since their throws leave the callback.
        WipeStrings(body);
        if (out.accessToken.empty()) throw protocol::DecodeError("no accessToken in the answer");
        if (out.expiresIn <= 0) throw protocol::DecodeError("no positive expiresIn in the answer");
      });
  if (!err.ok()) {
    // A rejected answer, such as one with expiresIn 0, may have filled the tokens already.
    Wipe(out.accessToken);
    Wipe(out.refreshToken);
    return err;
  }
  out.RequestId = protocol::RequestIdFromHeaders(response.headers);
  return out;
}

}  // namespace brimhaven::aws::ssooidc
