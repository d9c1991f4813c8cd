#include "aws/http/libcurl_on_demand.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/test_util.h"

namespace brimhaven::aws::http {
namespace {

std::optional<std::string> Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Loading may set GnuTLS's variable for its own moment only: what the process had before is what
// it has after, so child processes never inherit it.
TEST(LibcurlOnDemandTest, EarlyLoadLeavesTheEnvironmentAsItWas) {
  for (const std::optional<std::string>& before :
       {std::optional<std::string>(), std::optional<std::string>("0")}) {
    testing::ScopedEnv env("GNUTLS_NO_IMPLICIT_INIT", before);
    LoadLibcurlWhileSingleThreaded();
    EXPECT_EQ(LibcurlLoadError(), "");
    EXPECT_EQ(Env("GNUTLS_NO_IMPLICIT_INIT"), before);
  }
}

}  // namespace
}  // namespace brimhaven::aws::http
