#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "aws/auth/static_provider.h"
#include "aws/client/session.h"
#include "tests/support/local_stack.h"
#include "tests/support/test_util.h"

namespace brimhaven::testing {

// A session on the local stack (the variables the test main exported) with backoff shortened
// to a millisecond, so retries never slow the suite down.
inline aws::client::SessionPtr StackSession(aws::Config config = {}) {
  aws::client::SessionOptions options;
  options.retry_base_delay = std::chrono::milliseconds(1);
  options.retry_max_backoff = std::chrono::milliseconds(5);
  auto session = aws::client::Session::New(config, options);
  EXPECT_OK(session);
  return session.ok() ? *session : nullptr;
}

inline aws::auth::CredentialsProviderPtr StaticCredentials(std::string akid, std::string secret,
                                                           std::string token = "") {
  aws::auth::Credentials c;
  c.access_key_id = std::move(akid);
  c.secret_access_key = std::move(secret);
  c.session_token = std::move(token);
  return std::make_shared<aws::auth::StaticProvider>(std::move(c));
}

}  // namespace brimhaven::testing
