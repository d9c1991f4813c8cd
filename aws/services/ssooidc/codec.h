#pragma once

#include <string_view>

#include "aws/client/pipeline.h"
#include "aws/http/transport.h"
#include "aws/services/ssooidc/types.h"
#include "core/result.h"

namespace brimhaven::aws::ssooidc {

// The endpoint identifier (host prefix "oidc") of the service whose SDK id is "SSO OIDC".
inline constexpr std::string_view kService = "oidc";

// POST /token with a JSON body; unsigned, errors in the restJson1 form.
Result<client::Call> EncodeCreateToken(const CreateTokenInput& input);
// Decodes a 2xx answer; the tokens' texts are wiped in the parsed document.
Result<CreateTokenOutput> DecodeCreateToken(const http::Response& response);

}  // namespace brimhaven::aws::ssooidc
