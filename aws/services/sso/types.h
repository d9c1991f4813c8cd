#pragma once

#include <cstdint>
#include <string>

namespace brimhaven::aws::sso {

// Member names follow the SSO portal API (2019-06-10).

struct GetRoleCredentialsInput {
  std::string roleName{};
  std::string accountId{};
  std::string accessToken{};  // the x-amz-sso_bearer_token header; a secret
};

// Temporary credentials of the role. Never log them.
struct RoleCredentials {
  std::string accessKeyId{};
  std::string secretAccessKey{};
  std::string sessionToken{};
  std::int64_t expiration = 0;  // milliseconds since the epoch
};

struct GetRoleCredentialsOutput {
  RoleCredentials roleCredentials{};
  std::string RequestId{};
};

}  // namespace brimhaven::aws::sso
