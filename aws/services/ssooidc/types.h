#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brimhaven::aws::ssooidc {

// Member names follow the SSO-OIDC API (2019-06-10). Only the refresh_token grant is used.

struct CreateTokenInput {
  std::string clientId{};
  std::string clientSecret{};  // a secret
  std::string grantType{};     // "refresh_token"
  std::string refreshToken{};  // a secret
  std::vector<std::string> scope{};
};

struct CreateTokenOutput {
  std::string accessToken{};  // a secret
  std::string tokenType{};
  std::int32_t expiresIn = 0;  // seconds
  std::string refreshToken{};  // a secret; empty when the service keeps the old one
  std::string RequestId{};
};

}  // namespace brimhaven::aws::ssooidc
