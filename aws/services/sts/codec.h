/*
 * Declares the STS wire format: encoders that give query parameters and decoders that read the
 * matching response, plus the names both need.
 */
#pragma once

#include "aws/http/transport.h"
#include "aws/protocol/query.h"
#include "aws/services/sts/types.h"
#include "core/result.h"

namespace brimhaven::aws::sts {

// Sent with each operation; the field names in types.h follow this version.
inline constexpr std::string_view kApiVersion = "2011-06-15";
inline constexpr std::string_view kService = "sts";

// Query parameters of each operation.
protocol::QueryParams EncodeGetCallerIdentity(const GetCallerIdentityInput& input);
protocol::QueryParams EncodeAssumeRole(const AssumeRoleInput& input);
protocol::QueryParams EncodeAssumeRoleWithWebIdentity(const AssumeRoleWithWebIdentityInput& input);

// Outputs from a 2xx answer.
Result<GetCallerIdentityOutput> DecodeGetCallerIdentity(const http::Response& response);
// This and the next fail when the credentials, their keys or their expiry are missing.
Result<AssumeRoleOutput> DecodeAssumeRole(const http::Response& response);
Result<AssumeRoleWithWebIdentityOutput> DecodeAssumeRoleWithWebIdentity(
    const http::Response& response);

}  // namespace brimhaven::aws::sts
