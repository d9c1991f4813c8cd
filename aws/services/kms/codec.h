#pragma once

#include "aws/http/transport.h"
#include "aws/protocol/json.h"
#include "aws/services/kms/types.h"
#include "core/result.h"

namespace brimhaven::aws::kms {

inline constexpr std::string_view kService = "kms";
inline constexpr protocol::JsonService kJson{"1.1", "TrentService", false};

protocol::Json EncodeGenerateDataKey(const GenerateDataKeyInput& input);
protocol::Json EncodeDecrypt(const DecryptInput& input);

// Decode from a 2xx answer; the plaintext's base64 text is wiped in the parsed document. The
// caller wipes the response body.
Result<GenerateDataKeyOutput> DecodeGenerateDataKey(const http::Response& response);
Result<DecryptOutput> DecodeDecrypt(const http::Response& response);

}  // namespace brimhaven::aws::kms
