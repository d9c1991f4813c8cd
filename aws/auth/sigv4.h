#pragma once

#include <chrono>
#include <string>

#include "aws/auth/credentials.h"
#include "aws/http/transport.h"
#include "core/error.h"

namespace brimhaven::aws::auth {

struct SigningParams {
  std::string region;
  std::string service;  // the signing name: "dynamodb", "s3", "execute-api", ...
  std::chrono::system_clock::time_point time;
  // S3 rules: the path is encoded once and never normalised, and X-Amz-Content-SHA256 is sent.
  bool s3_rules = false;
  // Hex SHA-256 of the body when the caller already has it (or "UNSIGNED-PAYLOAD"); empty: the
  // signer hashes request.body.
  std::string payload_hash;
};

// Signs `request` in place with AWS Signature Version 4: sets X-Amz-Date, X-Amz-Security-Token
// (when the credentials have a session token, signed), X-Amz-Content-SHA256 (S3) and
// Authorization. Host is signed from request.url. Fails only on credentials without keys.
Error SignRequest(http::Request& request, const Credentials& credentials,
                  const SigningParams& params);

// The signing stages, computed together and returned apart so that tests can check each against
// AWS's vectors.
struct SigningStages {
  std::string canonical_request;
  std::string string_to_sign;
  std::string signature;
  std::string authorization;
};
// Computes the stages for a request whose headers already include everything to be signed
// (X-Amz-Date, the token, ...); does not change the request.
SigningStages ComputeSignature(const http::Request& request, const Credentials& credentials,
                               const SigningParams& params);

}  // namespace brimhaven::aws::auth
