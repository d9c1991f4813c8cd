/*
 * Builds the unsigned request for role credentials and turns the answer into checked values. The
 * account and role travel in the query and the token in a header. The decoder copies the values
 * out, wipes the parsed texts and only then validates, so a rejected answer is wiped too.
 */
#include "aws/services/sso/codec.h"

#include "aws/http/url.h"
#include "aws/protocol/json.h"
#include "core/secure_bytes.h"

namespace brimhaven::aws::sso {

client::Call EncodeGetRoleCredentials(const GetRoleCredentialsInput& input) {
  client::Call call;
  call.operation = "GetRoleCredentials";
  call.request.method = "GET";
  call.request.url.path = "/federation/credentials";
  // Encoding keeps a role name such as "a&b" one value instead of letting it start a new
  // parameter.
  call.request.url.query = "account_id=" + http::UriEncode(input.accountId, false) +
                           "&role_name=" + http::UriEncode(input.roleName, false);
  call.request.headers.Set("x-amz-sso_bearer_token", input.accessToken);
  call.unsigned_request = true;
  call.parse_error = [](const http::Response& response) {
    return protocol::ParseJsonError({kService, "GetRoleCredentials"}, response, false);
  };
  return call;
}

Result<GetRoleCredentialsOutput> DecodeGetRoleCredentials(const http::Response& response) {
  GetRoleCredentialsOutput out;
  Error err = protocol::DecodeJsonResponse(
      {kService, "GetRoleCredentials"}, response, [&](protocol::Json& body) {
        const protocol::Json* credentials = protocol::jsonread::Member(body, "roleCredentials");
        if (!credentials) throw protocol::DecodeError("no roleCredentials in the answer");
        protocol::jsonread::AsObject(*credentials, "roleCredentials");
        RoleCredentials& c = out.roleCredentials;
        protocol::jsonread::Read(*credentials, "accessKeyId", c.accessKeyId);
        protocol::jsonread::Read(*credentials, "secretAccessKey", c.secretAccessKey);
        protocol::jsonread::Read(*credentials, "sessionToken", c.sessionToken);
        protocol::jsonread::Read(*credentials, "expiration", c.expiration);
        // Runs after the reads, which need the texts, and before the checks, whose throw would
        // skip it. It goes through body because credentials points to const. Every text member is
        // wiped, including ones not read above; numbers are skipped.
        for (auto& [key, value] : body["roleCredentials"].items()) {
          if (value.is_string()) Wipe(value.get_ref<std::string&>());
        }
        if (c.accessKeyId.empty() || c.secretAccessKey.empty()) {
          throw protocol::DecodeError("roleCredentials without keys");
        }
        // Milliseconds since the epoch; past 2255 a clock time point could not hold it.
        if (c.expiration <= 0 || c.expiration > 9'000'000'000'000) {
          // The upper limit of 9e12 milliseconds is 9e18 nanoseconds, just under the 64-bit
          // maximum of about 9.22e18.
          throw protocol::DecodeError("roleCredentials without a usable expiration");
        }
      });
  if (!err.ok()) return err;
  out.RequestId = protocol::RequestIdFromHeaders(response.headers);
  return out;
}

}  // namespace brimhaven::aws::sso
