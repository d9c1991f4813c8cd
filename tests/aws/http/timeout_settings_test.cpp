/*
 * Checks how TransportOptionsFromEnvironment turns environment variables into transport options. A
 * case fills a fresh FakeEnv through Env, hands it over by reference and then looks at the
 * resulting options or at the error text. The two timeouts go in as seconds and come out as
 * milliseconds, while the TLS group list comes out as it was written. A value that cannot be used
 * gives an error, not a fallback to the default.
 */
#include "aws/http/timeout_settings.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "tests/support/fake_env.h"

namespace brimhaven::aws::http {
namespace {

using std::chrono::milliseconds;

std::shared_ptr<testing::FakeEnv> Env(const std::map<std::string, std::string>& vars) {
  auto env = std::make_shared<testing::FakeEnv>();
  for (const auto& [name, value] : vars) env->Set(name, value);
  return env;
}

TEST(TimeoutSettingsTest, ReadsSecondsAndKeepsDefaultsOtherwise) {
  static const struct {
    const char* connect;
    const char* read;
    milliseconds wantConnect;
    milliseconds wantRead;
  } cases[] = {
      {nullptr, nullptr, milliseconds(10000), milliseconds(60000)},
      {"", "", milliseconds(10000), milliseconds(60000)},
      {"2", "1", milliseconds(2000), milliseconds(1000)},
      {"0.25", "0.5", milliseconds(250), milliseconds(500)},
      {"0.0001", "0", milliseconds(1), milliseconds(0)},
      {"86400", "86400", milliseconds(86400000), milliseconds(86400000)},
  };
  // The row "0.0001" is 0.1 ms and has to come out as 1 ms: rounded down it would be 0, which is
  // the separate value that "0" gives.
  for (const auto& c : cases) {
    std::map<std::string, std::string> vars;
    // A null leaves the variable out of the environment, while "" sets it to an empty value; the
    // table expects the defaults for both.
    if (c.connect) vars["AWS_CONNECT_TIMEOUT"] = c.connect;
    if (c.read) vars["AWS_READ_TIMEOUT"] = c.read;
    auto options = TransportOptionsFromEnvironment(*Env(vars));
    ASSERT_TRUE(options.ok()) << options.error().message();
    EXPECT_EQ(options->connect_timeout, c.wantConnect) << (c.connect ? c.connect : "unset");
    EXPECT_EQ(options->stall_timeout, c.wantRead) << (c.read ? c.read : "unset");
    EXPECT_EQ(options->timeout, milliseconds(0));
  }
}

TEST(TimeoutSettingsTest, RefusesWhatIsNotANumberOfSeconds) {
  // strtod alone would accept " 1", "1e3", "nan", "inf" and "0x10", so the parser has to be
  // stricter than that. 86401 is one past the largest value accepted above.
  for (const char* bad : {"-1", "abc", "1s", " 1", "1e3", "86401", "nan", "inf", "0x10"}) {
    auto options = TransportOptionsFromEnvironment(*Env({{"AWS_READ_TIMEOUT", bad}}));
    ASSERT_FALSE(options.ok()) << bad;
    EXPECT_EQ(options.error().message(), std::string("invalid AWS_READ_TIMEOUT \"") + bad +
                                             "\": expected a number of seconds from 0 to 86400");
  }
  EXPECT_FALSE(TransportOptionsFromEnvironment(*Env({{"AWS_CONNECT_TIMEOUT", "x"}})).ok());
}

TEST(TlsGroupsSettingTest, DefaultsToX25519FirstAndRefusesWhatIsNotAGroupList) {
  auto unset = TransportOptionsFromEnvironment(*Env({}));
  ASSERT_TRUE(unset.ok());
  EXPECT_EQ(unset->tls_groups, "X25519:P-256:P-384");
  for (const char* good : {"P-256:P-384", "X25519", "?X25519MLKEM768:X25519"}) {
    auto options = TransportOptionsFromEnvironment(*Env({{"BRIMHAVEN_TLS_GROUPS", good}}));
    ASSERT_TRUE(options.ok()) << good;
    EXPECT_EQ(options->tls_groups, good);
  }
  for (const char* bad : {":", "P-256::P-384", "P-256:", "P 256", "X25519,P-256", "?"}) {
    auto options = TransportOptionsFromEnvironment(*Env({{"BRIMHAVEN_TLS_GROUPS", bad}}));
    ASSERT_FALSE(options.ok()) << bad;
    EXPECT_EQ(options.error().message().rfind(
                  std::string("invalid BRIMHAVEN_TLS_GROUPS \"") + bad + "\": expected", 0),
              0u)
        << options.error().message();
  }
}

}  // namespace
}  // namespace brimhaven::aws::http
