#pragma once

#include <string>

#include "aws/auth/credentials.h"
#include "aws/http/transport.h"
#include "core/env.h"

namespace brimhaven::heartbeat {

// A transport that signs every request with Signature Version 4 for API Gateway
// ("execute-api") in one region and hands it to `inner`. The body is held in memory, so the
// signer hashes the same bytes that are sent. A failure to get credentials or to sign is
// returned without sending. Thread-safe.
class sigV4Roundtripper final : public aws::http::Transport {
 public:
  // `env`'s wall clock dates the signatures; null: the real one.
  sigV4Roundtripper(aws::http::TransportPtr inner, aws::auth::CredentialsProviderPtr credentials,
                    std::string region, os::EnvPtr env = nullptr);

  Result<aws::http::Response> RoundTrip(const aws::http::Request& request) override;
  // The request as RoundTrip would send it, signed now; for a sender of its own.
  Result<aws::http::Request> Sign(const aws::http::Request& request) const;

 private:
  aws::http::TransportPtr inner_;
  aws::auth::CredentialsProviderPtr credentials_;
  std::string region_;
  os::EnvPtr env_;
};

}  // namespace brimhaven::heartbeat
