#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "aws/auth/credentials.h"
#include "aws/http/transport.h"
#include "core/env.h"
#include "core/thread_safety.h"

namespace brimhaven::aws::auth {

// EC2 instance-role credentials from the instance metadata service, IMDSv2 first: a session
// token from PUT /latest/api/token, then the role name and the role's credentials. A 403, 404
// or 405 answer or a timeout on the token request falls back to IMDSv1 (no token). One attempt
// per request, 1 s timeouts. AWS_EC2_METADATA_DISABLED=true turns it off;
// AWS_EC2_METADATA_SERVICE_ENDPOINT (or AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE=IPv6) picks the
// endpoint. Wrap it in a CachingProvider. Thread-safe.
class InstanceMetadataProvider : public CredentialsProvider {
 public:
  // `env` times the session token's life and supplies the variables (null: the real one).
  explicit InstanceMetadataProvider(http::TransportPtr transport,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(1),
                                    os::EnvPtr env = nullptr);
  Result<Credentials> Retrieve(const closer::ContextPtr& context) override;

  static bool Disabled(const os::Env& env = *os::RealEnv());

 private:
  struct Token {
    std::string value;  // empty: IMDSv1
    std::chrono::steady_clock::time_point expires;
  };
  Result<Token> GetToken(const std::string& endpoint, const closer::ContextPtr& context);
  Result<http::Response> Get(const std::string& endpoint, const std::string& path,
                             const Token& token, const closer::ContextPtr& context);

  http::TransportPtr transport_;
  std::chrono::milliseconds timeout_;
  os::EnvPtr env_;
  Mutex mutex_;
  std::optional<Token> token_ BRIMHAVEN_GUARDED_BY(mutex_);
};

}  // namespace brimhaven::aws::auth
