// The wire forms of the SSO portal's GetRoleCredentials and SSO-OIDC's CreateToken (restJson1,
// unsigned), and their errors.
#include <gtest/gtest.h>

#include "aws/protocol/json.h"
#include "aws/services/sso/codec.h"
#include "aws/services/ssooidc/codec.h"
#include "tests/support/test_util.h"

namespace brimhaven::aws {
namespace {

using protocol::Json;

// Builds an answer in memory. The fixed request ID lets tests see that a decoder copies it from
// the headers, and an empty error_type leaves the error header out altogether, as on a success.
http::Response Answer(int status, std::string body, std::string error_type = "") {
  http::Response response;
  response.status = status;
  response.body = std::move(body);
  response.headers.Set("x-amzn-RequestId", "req-1");
  if (!error_type.empty()) response.headers.Set("x-amzn-ErrorType", error_type);
  return response;
}

TEST(SsoPortalCodec, GetRoleCredentials) {
  // The encoded call holds more than the request: it also says whether to skip signing and carries
  // the parse_error function used further down.
  client::Call call = sso::EncodeGetRoleCredentials(
      {.roleName = "Read Only+", .accountId = "111122223333", .accessToken = "TOKEN"});
  EXPECT_EQ(call.request.method, "GET");
  EXPECT_EQ(call.request.url.path, "/federation/credentials");
  // The plus sign must become %2B, because a bare one in a query is often read as a space and
  // would change the role name.
  EXPECT_EQ(call.request.url.query, "account_id=111122223333&role_name=Read%20Only%2B");
  EXPECT_EQ(call.request.headers.Get("x-amz-sso_bearer_token"), "TOKEN");
  // The bearer token in the header identifies the caller, so no AWS signature is needed.
  EXPECT_TRUE(call.unsigned_request);

  auto out = sso::DecodeGetRoleCredentials(
      Answer(200, R"({"roleCredentials":{"accessKeyId":"ASIA1","secretAccessKey":"s",
                      "sessionToken":"t","expiration":1800000000123}})"));
  ASSERT_OK(out);
  EXPECT_EQ(out->roleCredentials.accessKeyId, "ASIA1");
  // This value does not fit in 32 bits and must come through unchanged.
  EXPECT_EQ(out->roleCredentials.expiration, 1800000000123);
  EXPECT_EQ(out->RequestId, "req-1");

  // Each body arrives with status 200 and must still fail: no roleCredentials, no secretAccessKey,
  // no expiration, and a string where the object belongs.
  for (const char* body : {R"({})", R"({"roleCredentials":{"accessKeyId":"A","expiration":1}})",
                           R"({"roleCredentials":{"accessKeyId":"A","secretAccessKey":"s"}})",
                           R"({"roleCredentials":"x"})"}) {
    auto bad = sso::DecodeGetRoleCredentials(Answer(200, body));
    EXPECT_FALSE(bad.ok()) << body;
  }

  Error refused = call.parse_error(
      Answer(401, R"({"message":"Session token not found or invalid"})",
             "UnauthorizedException:http://internal.amazon.com/coral/com.amazonaws.switchboard/"));
  // The error header holds a code, a colon and a URL; only the part before the colon becomes the
  // code. The message comes from the JSON body.
  EXPECT_EQ(refused.code(), "UnauthorizedException");
  EXPECT_EQ(refused.http_status(), 401);
  EXPECT_EQ(refused.service_message(), "Session token not found or invalid");
}

TEST(SsoOidcCodec, CreateTokenWithARefreshToken) {
  auto call = ssooidc::EncodeCreateToken({.clientId = "cid",
                                          .clientSecret = "secret",
                                          .grantType = "refresh_token",
                                          .refreshToken = "refresh"});
  ASSERT_OK(call);
  EXPECT_EQ(call->request.method, "POST");
  EXPECT_EQ(call->request.url.path, "/token");
  EXPECT_EQ(call->request.headers.Get("Content-Type"), "application/json");
  // Comparing parsed JSON ignores member order and spacing, yet still demands exactly these
  // members, so an input field left unset must not show up in the body.
  EXPECT_EQ(Json::parse(call->request.body), Json({{"clientId", "cid"},
                                                   {"clientSecret", "secret"},
                                                   {"grantType", "refresh_token"},
                                                   {"refreshToken", "refresh"}}));
  // The client ID and secret travel in the body, so this call goes out unsigned as well.
  EXPECT_TRUE(call->unsigned_request);

  auto out = ssooidc::DecodeCreateToken(Answer(
      200,
      R"({"accessToken":"new","tokenType":"Bearer","expiresIn":28800,"refreshToken":"next"})"));
  ASSERT_OK(out);
  EXPECT_EQ(out->accessToken, "new");
  EXPECT_EQ(out->expiresIn, 28800);
  EXPECT_EQ(out->refreshToken, "next");
  // An answer without accessToken is refused, and so is one without expiresIn on the next line.
  EXPECT_FALSE(ssooidc::DecodeCreateToken(Answer(200, R"({"expiresIn":60})")).ok());
  EXPECT_FALSE(ssooidc::DecodeCreateToken(Answer(200, R"({"accessToken":"a"})")).ok());

  Error grant = call->parse_error(Answer(
      400, R"({"error":"invalid_grant","error_description":"Invalid refresh token provided"})",
      "InvalidGrantException"));
  // The type from the header wins over the OAuth code in the body, which here is invalid_grant.
  EXPECT_EQ(grant.code(), "InvalidGrantException");
  EXPECT_EQ(grant.http_status(), 400);
  // OAuth errors explain themselves in error_description.
  EXPECT_EQ(grant.service_message(), "Invalid refresh token provided");
}

}  // namespace
}  // namespace brimhaven::aws
