#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "aws/http/transport.h"
#include "aws/http/url.h"
#include "tests/support/test_util.h"

namespace brimhaven::testing {

// Keeps a test away from any proxy of the machine it runs on.
struct NoProxy {
  ScopedEnv a{"http_proxy", std::nullopt};
  ScopedEnv b{"https_proxy", std::nullopt};
  ScopedEnv c{"all_proxy", std::nullopt};
  ScopedEnv d{"ALL_PROXY", std::nullopt};
  ScopedEnv e{"HTTPS_PROXY", std::nullopt};
};

// A request of `method` to `url` (a test failure when the URL does not parse).
inline aws::http::Request MakeRequest(const std::string& method, const std::string& url,
                                      std::string body = "") {
  aws::http::Request request;
  request.method = method;
  auto parsed = aws::http::Url::Parse(url);
  EXPECT_TRUE(parsed.ok()) << url;
  if (parsed.ok()) request.url = *parsed;
  request.body = std::move(body);
  return request;
}

}  // namespace brimhaven::testing
