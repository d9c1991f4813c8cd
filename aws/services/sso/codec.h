#pragma once

#include <string_view>

#include "aws/client/pipeline.h"
#include "aws/http/transport.h"
#include "aws/services/sso/types.h"
#include "core/result.h"

namespace brimhaven::aws::sso {

// The endpoint identifier (host prefix "portal.sso") of the service whose SDK id is "SSO".
inline constexpr std::string_view kService = "portal.sso";

// GET /federation/credentials?account_id=..&role_name=.. with the bearer token header; unsigned,
// errors in the restJson1 form.
client::Call EncodeGetRoleCredentials(const GetRoleCredentialsInput& input);
// Decodes a 2xx answer; the secrets' texts are wiped in the parsed document.
Result<GetRoleCredentialsOutput> DecodeGetRoleCredentials(const http::Response& response);

}  // namespace brimhaven::aws::sso
