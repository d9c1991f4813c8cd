/*
 * Tests the instance metadata provider against a fake service that speaks both the token-based
 * protocol and the older one without tokens. A retrieval is three requests: a PUT for a session
 * token, a GET for the role name, and a GET for that role's credentials. The tests read the
 * recorded requests to see when the token is reused, renewed or given up, and they steer the fake
 * through its token status, delay and current token. One test replaces the system clock with a
 * fake one to reach the token's expiry.
 */
#include "aws/auth/imds_provider.h"

#include <gtest/gtest.h>

#include <atomic>

#include "aws/http/http_transport.h"
#include "tests/aws/auth/auth_test_util.h"
#include "tests/support/fake_env.h"
#include "tests/support/fake_http_server.h"

namespace brimhaven::aws::auth {
namespace {

using brimhaven::testing::FakeHttpServer;
using brimhaven::testing::FakeRequest;
using brimhaven::testing::FakeResponse;
using brimhaven::testing::ScopedEnv;
using namespace std::chrono_literals;

constexpr const char* kRolePath = "/latest/meta-data/iam/security-credentials/";
constexpr const char* kDocument =
    R"({"Code":"Success","Type":"AWS-HMAC","AccessKeyId":"ASIAIMDS","SecretAccessKey":"secret",)"
    R"("Token":"token","Expiration":"2030-01-02T03:04:05Z"})";

// An instance metadata service. `token_status` answers the token request (200 hands out a
// token, and then requests without it get 401); `token_delay` stalls it.
struct FakeImds {
  int token_status = 200;
  std::chrono::milliseconds token_delay{0};
  // Atomic because the tests read it without taking the mutex.
  std::atomic<int> tokens_issued{0};
  std::string current_token;
  // Guards current_token, which Handle reads and writes while serving a request and which a test
  // overwrites to simulate revocation.
  std::mutex mutex;

  FakeResponse Handle(const FakeRequest& request) {
    std::lock_guard<std::mutex> lock(mutex);
    if (request.method == "PUT" && request.target == "/latest/api/token") {
      FakeResponse response = FakeResponse::Text("", token_status);
      response.delay = token_delay;
      // A token is handed out only if the request asks for 21600 seconds, which is six hours.
      // Otherwise the body stays empty.
      if (token_status == 200 &&
          request.Header("x-aws-ec2-metadata-token-ttl-seconds") == "21600") {
        current_token = "token-" + std::to_string(++tokens_issued);
        response.body = current_token;
      }
      return response;
    }
    // A request without the header fails too, since an empty optional never equals a string. With
    // any other token_status the check is skipped, and the fake behaves like a service that knows
    // no tokens.
    if (token_status == 200 && request.Header("x-aws-ec2-metadata-token") != current_token) {
      return FakeResponse::Text("", 401);
    }
    // The trailing newline is deliberate: the provider has to strip it before it appends the name
    // to the path, or the next request would not match.
    if (request.target == kRolePath) return FakeResponse::Text("web-role\n");
    if (request.target == std::string(kRolePath) + "web-role") return FakeResponse::Json(kDocument);
    return FakeResponse::Text("", 404);
  }
};

// Member order matters. The environment is cleared before the two variables are set, imds exists
// before the server whose handler uses it, and the server exists before its URL is read.
// Destruction runs the other way, so the server goes before the state its handler refers to.
struct ImdsFixture {
  testing::CleanAwsEnvironment env;
  FakeImds imds;
  FakeHttpServer server{[this](const FakeRequest& r) { return imds.Handle(r); }};
  ScopedEnv enabled{"AWS_EC2_METADATA_DISABLED", std::nullopt};
  // The added slash checks that the provider joins base and path without doubling it, since the
  // fake compares whole request targets.
  ScopedEnv endpoint{"AWS_EC2_METADATA_SERVICE_ENDPOINT", server.url() + "/"};
};

TEST(InstanceMetadataProviderTest, TokenFirstThenRoleThenCredentials) {
  ImdsFixture f;
  InstanceMetadataProvider provider(http::DefaultTransport());
  auto credentials = provider.Retrieve(closer::Background());
  ASSERT_OK(credentials);
  EXPECT_EQ(credentials->access_key_id, "ASIAIMDS");
  EXPECT_EQ(credentials->session_token, "token");
  EXPECT_EQ(credentials->provider_name, "InstanceMetadataProvider");
  auto requests = f.server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[1].target, kRolePath);
  EXPECT_EQ(requests[1].Header("x-aws-ec2-metadata-token"), "token-1");
  EXPECT_EQ(requests[2].target, std::string(kRolePath) + "web-role");

  // The session token is reused, and fetched again after a 401.
  ASSERT_OK(provider.Retrieve(closer::Background()));
  EXPECT_EQ(f.imds.tokens_issued, 1);
  {
    std::lock_guard<std::mutex> lock(f.imds.mutex);
    // The provider still holds token-1, which the fake now answers with 401. The next Retrieve
    // must fetch token-2 and repeat the request within the same call, so the caller sees no error.
    f.imds.current_token = "revoked";
  }
  ASSERT_OK(provider.Retrieve(closer::Background()));
  EXPECT_EQ(f.imds.tokens_issued, 2);
}

TEST(InstanceMetadataProviderTest, TheSessionTokenIsRenewedAMinuteBeforeItsSixHoursEnd) {
  ImdsFixture f;
  auto clock = std::make_shared<brimhaven::testing::FakeEnv>();
  // The provider's Env supplies its variables too.
  clock->Set("AWS_EC2_METADATA_SERVICE_ENDPOINT", f.server.url() + "/");
  InstanceMetadataProvider provider(http::DefaultTransport(), std::chrono::seconds(1), clock);
  ASSERT_OK(provider.Retrieve(closer::Background()));
  // This moves the clock to 5:58:59 after the token was issued, one second before renewal is due.
  // The next second reaches 5:59:00, exactly a minute before the end, and a new token is fetched.
  clock->Advance(std::chrono::hours(6) - std::chrono::minutes(1) - std::chrono::seconds(1));
  ASSERT_OK(provider.Retrieve(closer::Background()));
  EXPECT_EQ(f.imds.tokens_issued, 1);
  clock->Advance(std::chrono::seconds(1));
  ASSERT_OK(provider.Retrieve(closer::Background()));
  EXPECT_EQ(f.imds.tokens_issued, 2);
  EXPECT_EQ(f.server.requests().back().Header("x-aws-ec2-metadata-token"), "token-2");
}

TEST(InstanceMetadataProviderTest, FallsBackToV1) {
  // These three statuses mean that tokens are not offered, so the provider goes on without one. A
  // new fixture in each round keeps the request count at three: the refused PUT, the role and the
  // credentials.
  for (int status : {403, 404, 405}) {
    ImdsFixture f;
    f.imds.token_status = status;
    auto credentials =
        InstanceMetadataProvider(http::DefaultTransport()).Retrieve(closer::Background());
    ASSERT_OK(credentials) << status;
    auto requests = f.server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_FALSE(requests[1].Header("x-aws-ec2-metadata-token").has_value());
  }
  // A token request that times out.
  ImdsFixture f;
  // The provider gives up after 300 ms and never sees this status. It is set so that the fake
  // accepts the following requests without a token; with 200 they would get 401.
  f.imds.token_status = 404;
  f.imds.token_delay = 5s;
  auto credentials =
      InstanceMetadataProvider(http::DefaultTransport(), 300ms).Retrieve(closer::Background());
  ASSERT_OK(credentials);
  EXPECT_EQ(credentials->access_key_id, "ASIAIMDS");

  // Other answers are errors.
  ImdsFixture bad;
  bad.imds.token_status = 400;
  auto refused = InstanceMetadataProvider(http::DefaultTransport()).Retrieve(closer::Background());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "instance metadata token request answered HTTP 400");
}

TEST(InstanceMetadataProviderTest, DisabledAndFailures) {
  ImdsFixture f;
  {
    // Upper case on purpose: the value is compared without regard to case. The provider must stop
    // before any request, which the empty request list confirms.
    ScopedEnv disabled("AWS_EC2_METADATA_DISABLED", "TRUE");
    auto credentials =
        InstanceMetadataProvider(http::DefaultTransport()).Retrieve(closer::Background());
    ASSERT_FALSE(credentials.ok());
    EXPECT_NE(credentials.error().message().find("disabled"), std::string::npos);
    EXPECT_TRUE(f.server.requests().empty());
  }
  // Replaces the fixture's fake altogether. A 404 for the role list means that no role is
  // attached, and it gets its own message in place of a bare HTTP status.
  f.server.SetHandler([](const FakeRequest& request) {
    if (request.method == "PUT") return FakeResponse::Text("t");
    if (request.target == kRolePath) return FakeResponse::Text("", 404);
    return FakeResponse::Text("", 500);
  });
  auto credentials =
      InstanceMetadataProvider(http::DefaultTransport()).Retrieve(closer::Background());
  ASSERT_FALSE(credentials.ok());
  EXPECT_EQ(credentials.error().message(),
            "instance metadata: no IAM role is attached to this instance");

  f.server.SetHandler([](const FakeRequest& request) {
    if (request.method == "PUT") return FakeResponse::Text("t");
    if (request.target == kRolePath) return FakeResponse::Text("r");
    // The document parses but its Code is not Success. The error names the role and the Code, and
    // comparing the whole message also shows that the secret in the document is not repeated.
    return FakeResponse::Json(R"({"Code":"AssumeRoleUnauthorizedAccess","AccessKeyId":"",
                                   "SecretAccessKey":"SECRETVALUE"})");
  });
  credentials = InstanceMetadataProvider(http::DefaultTransport()).Retrieve(closer::Background());
  ASSERT_FALSE(credentials.ok());
  EXPECT_EQ(credentials.error().message(),
            "instance metadata: the credentials of role r are not available "
            "(AssumeRoleUnauthorizedAccess)");
}

}  // namespace
}  // namespace brimhaven::aws::auth
