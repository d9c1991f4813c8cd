/*
 * Runs the container credentials provider against a local HTTP server and checks the request it
 * sends, the configurations it refuses and the errors it reports. The endpoint and the
 * authorization token come from variables that are read again on each Retrieve, so one provider
 * instance can go through several setups in a test. Refused setups are told apart from failed
 * requests by looking at what the server received.
 */
#include "aws/auth/container_provider.h"

#include <gtest/gtest.h>

#include <fstream>

#include "aws/http/http_transport.h"
#include "tests/aws/auth/auth_test_util.h"
#include "tests/support/fake_http_server.h"

namespace brimhaven::aws::auth {
namespace {

using brimhaven::testing::FakeHttpServer;
using brimhaven::testing::FakeRequest;
using brimhaven::testing::FakeResponse;
using brimhaven::testing::ScopedEnv;
using namespace std::chrono_literals;

// The credentials document the fake endpoint serves. RoleArn is an extra member that the provider
// has to tolerate.
constexpr const char* kDocument =
    R"({"AccessKeyId":"ASIACONTAINER","SecretAccessKey":"secret","Token":"token",)"
    R"("Expiration":"2030-01-02T03:04:05Z","RoleArn":"arn:aws:iam::1:role/task"})";

TEST(ContainerProviderTest, FullUriWithAuthorizationToken) {
  testing::CleanAwsEnvironment env;
  FakeHttpServer server([](const FakeRequest&) { return FakeResponse::Json(kDocument); });
  ScopedEnv uri("AWS_CONTAINER_CREDENTIALS_FULL_URI", server.url() + "/v2/credentials/abc");
  ScopedEnv token("AWS_CONTAINER_AUTHORIZATION_TOKEN", "Bearer env-token");
  ContainerProvider provider(http::DefaultTransport());
  auto credentials = provider.Retrieve(closer::Background());
  ASSERT_OK(credentials);
  EXPECT_EQ(credentials->access_key_id, "ASIACONTAINER");
  EXPECT_EQ(credentials->session_token, "token");
  EXPECT_TRUE(credentials->expiration.has_value());
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "GET");
  EXPECT_EQ(server.requests()[0].target, "/v2/credentials/abc");
  // The token is sent exactly as configured: the Bearer prefix is part of the variable's value,
  // and the file token below goes out without one.
  EXPECT_EQ(server.requests()[0].Header("Authorization"), "Bearer env-token");

  // The token file wins over the variable and is read on every call.
  auto file = env.dir() / "token";
  std::ofstream(file) << "file-token";
  // The variable with the other token is still set here, so the header shows which of the two
  // wins. The provider is the same instance as before, which means the new variable is picked up
  // without rebuilding it.
  ScopedEnv token_file("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", file.string());
  ASSERT_OK(provider.Retrieve(closer::Background()));
  EXPECT_EQ(server.requests().back().Header("Authorization"), "file-token");
}

// Each setup here must be turned down before anything is sent. The server would answer with valid
// credentials, so a check that came too late would show up as a success or as a recorded request.
TEST(ContainerProviderTest, RefusesUnsafeConfigurations) {
  testing::CleanAwsEnvironment env;
  FakeHttpServer server([](const FakeRequest&) { return FakeResponse::Json(kDocument); });
  ContainerProvider provider(http::DefaultTransport());
  {
    auto credentials = provider.Retrieve(closer::Background());
    ASSERT_FALSE(credentials.ok());
    EXPECT_NE(credentials.error().message().find("are not set"), std::string::npos);
  }
  // The first three use plain http to a host that is not loopback, where the token and the keys
  // would cross the network unencrypted. The last is a loopback address, but with a scheme that is
  // not HTTP. The error has to name the variable so the user knows what to correct.
  for (const char* uri : {"http://example.com/creds", "http://10.0.0.1/creds",
                          "http://169.254.169.254/creds", "ftp://127.0.0.1/"}) {
    ScopedEnv full("AWS_CONTAINER_CREDENTIALS_FULL_URI", uri);
    auto credentials = provider.Retrieve(closer::Background());
    ASSERT_FALSE(credentials.ok()) << uri;
    EXPECT_NE(credentials.error().message().find("AWS_CONTAINER_CREDENTIALS_FULL_URI"),
              std::string::npos)
        << credentials.error().message();
  }
  ScopedEnv full("AWS_CONTAINER_CREDENTIALS_FULL_URI", server.url() + "/creds");
  {
    // A CR LF inside a header value would end the Authorization line and turn the rest into a
    // header of its own.
    ScopedEnv token("AWS_CONTAINER_AUTHORIZATION_TOKEN", "abc\r\nX-Injected: 1");
    auto credentials = provider.Retrieve(closer::Background());
    ASSERT_FALSE(credentials.ok());
    EXPECT_EQ(credentials.error().message(),
              "the container authorization token contains a line break");
  }
  {
    auto file = env.dir() / "token";
    // Even a single trailing newline, as many editors leave, is refused and not trimmed.
    std::ofstream(file) << "abc\n";
    ScopedEnv token_file("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", file.string());
    EXPECT_FALSE(provider.Retrieve(closer::Background()).ok());
  }
  // Covers all the cases above. It says most about the two token cases, whose URI points at this
  // very server.
  EXPECT_TRUE(server.requests().empty());
}

TEST(ContainerProviderTest, EndpointErrorsAndTimeout) {
  testing::CleanAwsEnvironment env;
  // The path selects the behavior: a JSON error with status 403, a body that is not JSON, and for
  // any other path a valid document that arrives too late.
  FakeHttpServer server([](const FakeRequest& request) {
    if (request.target == "/denied") {
      return FakeResponse::Json(R"({"code":"AccessDenied","message":"no task role"})", 403);
    }
    if (request.target == "/garbage") return FakeResponse::Text("<html>proxy</html>");
    FakeResponse slow = FakeResponse::Json(kDocument);
    slow.delay = 10s;
    return slow;
  });
  // The 300 ms limit is far below the 10 s delay of the slow answer, so that case ends by timeout
  // and the test stays quick.
  ContainerProvider provider(http::DefaultTransport(), 300ms);
  {
    ScopedEnv full("AWS_CONTAINER_CREDENTIALS_FULL_URI", server.url() + "/denied");
    auto credentials = provider.Retrieve(closer::Background());
    ASSERT_FALSE(credentials.ok());
    // Status, code and message of the endpoint's JSON error are all carried into the provider's
    // error.
    EXPECT_NE(credentials.error().message().find("answered HTTP 403: AccessDenied: no task role"),
              std::string::npos)
        << credentials.error().message();
  }
  {
    ScopedEnv full("AWS_CONTAINER_CREDENTIALS_FULL_URI", server.url() + "/garbage");
    auto credentials = provider.Retrieve(closer::Background());
    ASSERT_FALSE(credentials.ok());
    EXPECT_EQ(credentials.error().message(),
              "container credentials: the credentials document is not a JSON object");
  }
  {
    ScopedEnv full("AWS_CONTAINER_CREDENTIALS_FULL_URI", server.url() + "/slow");
    auto credentials = provider.Retrieve(closer::Background());
    ASSERT_FALSE(credentials.ok());
    // The timeout must remain recognizable as such on the error, not just in its text.
    EXPECT_TRUE(credentials.error().is_timeout()) << credentials.error().message();
  }
}

}  // namespace
}  // namespace brimhaven::aws::auth
