/*
 * Sends service calls through a whole client session whose transport, sleeper, random source and
 * clock are replaced, and checks what was sent and what came back. A Harness wires these together:
 * a test's handler answers each exchange by its number, the fake transport keeps the requests, and
 * the recording sleeper keeps the backoffs. From these the tests pin down signing, retries,
 * deadlines, error texts, credential renewal, cancellation and rate limiting. The fake clock moves
 * one second per exchange. The stalled endpoint and the cancellation test spend real time instead.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "aws/auth/caching_provider.h"
#include "aws/auth/static_provider.h"
#include "aws/client/operation_deadline.h"
#include "aws/client/session.h"
#include "aws/retry/retry.h"
#include "aws/services/dynamodb/client.h"
#include "aws/services/sqs/client.h"
#include "closer/closer.h"
#include "core/format.h"
#include "tests/aws/client/fake_transport.h"
#include "tests/support/fake_env.h"
#include "tests/support/test_util.h"

namespace brimhaven::aws::client {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::FakeTransport;
using testing::JsonAnswer;

// Takes the chance out of the jitter: a backoff is half its upper bound, so waits can be compared
// exactly.
class FixedRandom : public retry::RandomSource {
 public:
  double Next() override { return 0.5; }
};

// Records the waits instead of sleeping.
class RecordingSleeper : public retry::Sleeper {
 public:
  // Reports success at once, so code that waits goes straight on. The fake clock does not move
  // either; it advances only with exchanges.
  Error Sleep(std::chrono::nanoseconds d, const closer::ContextPtr&) override {
    waits.push_back(std::chrono::duration_cast<milliseconds>(d));
    return Error();
  }
  std::vector<milliseconds> waits;
};

// Stands for a credential chain that finds nothing, to show at which point a call gives up.
class FailingCredentials : public auth::CredentialsProvider {
 public:
  Result<auth::Credentials> Retrieve(const closer::ContextPtr&) override {
    return Error::New("no valid credential sources found");
  }
};

// Fixed keys with a session token. They look like temporary credentials, but asking again yields
// the same ones, which the test of a source with nothing newer depends on.
auth::CredentialsProviderPtr Keys() {
  auth::Credentials c;
  c.access_key_id = "AKIDTEST";
  c.secret_access_key = "secret";
  c.session_token = "token";
  return std::make_shared<auth::StaticProvider>(c);
}

// Owns a session and the fakes behind it. The handler gets the request and its number, counted
// from 1 over the life of the transport and not per call, so a second call on the same harness
// goes on counting.
struct Harness {
  // Without real_sleeper the backoffs are recorded and take no time; with one, sleeper->waits
  // stays empty. An operation_timeout of nullopt makes no choice, whereas 0 ms is a choice of its
  // own and turns the limit off.
  explicit Harness(FakeTransport::Handler handler, int max_attempts = 3,
                   auth::CredentialsProviderPtr credentials = Keys(),
                   std::shared_ptr<retry::Sleeper> real_sleeper = nullptr,
                   retry::Mode mode = retry::Mode::kStandard,
                   std::optional<milliseconds> operation_timeout = std::nullopt)
      : transport(std::make_shared<FakeTransport>(
            [clock = clock, handler = std::move(handler)](const http::Request& request, int n) {
              // Each exchange takes a second, so that a retry is signed at a later time.
              clock->Advance(seconds(1));
              // The clock has moved before the handler runs, so the time has passed even if the
              // handler returns an error.
              return handler(request, n);
            })),
        sleeper(std::make_shared<RecordingSleeper>()) {
    aws::Config config;
    config.region = "us-west-2";
    config.credentials = std::move(credentials);
    config.http_client = transport;
    config.max_attempts = max_attempts;
    SessionOptions options;
    // The path and its trailing slash are there to show that requests keep them. Nothing is
    // dialed, as the fake transport answers.
    options.endpoint_url = "http://127.0.0.1:1/base/";
    options.random = std::make_shared<FixedRandom>();
    options.sleeper = real_sleeper ? real_sleeper : sleeper;
    // With FixedRandom the first backoff is 0.5 s and the second, whose bound has doubled, 1 s.
    options.retry_base_delay = seconds(1);
    options.retry_mode = mode;
    options.operation_timeout = operation_timeout;
    // The same clock the transport advances, so signatures see the time that exchanges take.
    options.env = clock;
    auto s = Session::New(config, options);
    EXPECT_OK(s);
    session = *s;
  }
  // The signing clock; declared first, as the transport holds it too.
  const std::shared_ptr<brimhaven::testing::FakeEnv> clock =
      std::make_shared<brimhaven::testing::FakeEnv>();
  std::shared_ptr<FakeTransport> transport;
  std::shared_ptr<RecordingSleeper> sleeper;
  SessionPtr session;
};

// Walks through both kinds of transient failure, an HTTP 500 and then a lost connection, before
// the third attempt succeeds. Signatures carry a time, so a retry that reused the first one's
// headers would be caught by the comparisons below.
TEST(Pipeline, RetriesTransientErrorsSigningEachAttemptAnew) {
  Harness h([](const http::Request&, int n) -> Result<http::Response> {
    if (n == 1) return JsonAnswer(500, R"({"__type":"com.amazon#InternalServerError"})");
    if (n == 2) return Error::Network("connection reset by peer");
    return JsonAnswer(200, R"({"TableNames":["a"]})");
  });
  auto out = dynamodb::Client(h.session).ListTables({}, closer::Background());
  ASSERT_OK(out);
  EXPECT_EQ(out->TableNames, std::vector<std::string>{"a"});
  auto requests = h.transport->requests();
  ASSERT_EQ(requests.size(), 3u);
  // X-Amz-Date has a resolution of one second, which is why the harness moves its clock by a full
  // second per exchange; with less, the two could be equal.
  EXPECT_NE(requests[0].headers.Get("X-Amz-Date"), requests[1].headers.Get("X-Amz-Date"));
  EXPECT_NE(requests[1].headers.Get("Authorization"), requests[2].headers.Get("Authorization"));
  for (const auto& r : requests) {
    EXPECT_EQ(r.url.ToString(), "http://127.0.0.1:1/base/");
    EXPECT_EQ(r.headers.Get("X-Amz-Target"), "DynamoDB_20120810.ListTables");
    EXPECT_EQ(r.headers.Get("X-Amz-Security-Token"), "token");
    // Part of the credential scope of the signature: region, service and the fixed ending.
    EXPECT_NE(r.headers.Get("Authorization")->find("/us-west-2/dynamodb/aws4_request"),
              std::string::npos);
    EXPECT_EQ(r.headers.Get("User-Agent")->rfind("brimhaven/", 0), 0u);
    // An input with no fields set is still sent as an empty JSON object, not as an empty body.
    EXPECT_EQ(r.body, "{}");
  }
  // Full jitter with rand = 0.5: 0.5 * 1 s, then 0.5 * 2 s.
  EXPECT_EQ(h.sleeper->waits, (std::vector<milliseconds>{milliseconds(500), milliseconds(1000)}));
}

// An endpoint that takes every request and never answers: each attempt is sent with what is left
// of the operation's time, and the error says which service and operation ran out of it.
TEST(Pipeline, AStalledEndpointEndsTheOperationByItsDeadlineRetriesIncluded) {
  // Blocks for real for as long as the request may take and then reports a timeout, as a transport
  // would. The request must therefore carry a limit, or the stall would end at once and prove
  // nothing.
  auto stall = [](const http::Request& request) -> Result<http::Response> {
    std::this_thread::sleep_for(request.timeout);
    return Error::Network("POST http://127.0.0.1:1/base/: Operation timed out", true);
  };
  Harness h(
      [&](const http::Request& request, int n) -> Result<http::Response> {
        // A quick failure first, so that the stalled attempt is a retry and has to live on what is
        // left. The 0.5 s backoff fits into the 1 s limit, so a second attempt is made.
        if (n == 1) return JsonAnswer(500, R"({"__type":"com.amazon#InternalServerError"})");
        return stall(request);
      },
      3, Keys(), nullptr, retry::Mode::kStandard, milliseconds(1000));
  auto out = dynamodb::Client(h.session).ListTables({}, closer::Background());
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message(),
            "dynamodb ListTables: no answer within 1s, retries included (AWS_OPERATION_TIMEOUT): "
            "POST http://127.0.0.1:1/base/: Operation timed out");
  EXPECT_TRUE(out.error().IsNetwork());
  // The reworded error must keep its kind and its timeout flag, as callers may test these instead
  // of the text.
  EXPECT_TRUE(out.error().is_timeout());
  auto requests = h.transport->requests();
  ASSERT_EQ(requests.size(), 2u);  // the stalled attempt used up the rest: no third one
  EXPECT_GT(requests[0].timeout.count(), 0);
  EXPECT_LE(requests[0].timeout, milliseconds(1000));
  // The limit covers the operation, not the attempt: a retry must never be given more time than
  // the first attempt had.
  EXPECT_LE(requests[1].timeout, requests[0].timeout);

  // A call that asks for more time itself (a long poll) keeps it; 0 turns the limit off.
  Harness unlimited([](const http::Request&, int) { return JsonAnswer(200, "{}"); }, 3, Keys(),
                    nullptr, retry::Mode::kStandard, milliseconds(0));
  ASSERT_OK(dynamodb::Client(unlimited.session).ListTables({}, closer::Background()));
  EXPECT_EQ(unlimited.transport->requests().at(0).timeout, milliseconds(0));
}

// Covers the default of 20 seconds, fractions, 0 as a valid value, and texts that must be refused.
// Of these, "86401" is one past the upper bound and "1e3" shows that exponents are not taken.
TEST(OperationTimeout, ComesFromTheEnvironmentAndIsNamedInItsError) {
  auto env = std::make_shared<testing::FakeEnv>();
  EXPECT_EQ(*OperationTimeoutFromEnvironment(*env), seconds(20));
  env->Set("AWS_OPERATION_TIMEOUT", "1.5");
  EXPECT_EQ(*OperationTimeoutFromEnvironment(*env), milliseconds(1500));
  env->Set("AWS_OPERATION_TIMEOUT", "0");
  EXPECT_EQ(*OperationTimeoutFromEnvironment(*env), milliseconds(0));
  for (const char* bad : {"-1", "ten", "1e3", "86401"}) {
    env->Set("AWS_OPERATION_TIMEOUT", bad);
    auto parsed = OperationTimeoutFromEnvironment(*env);
    ASSERT_FALSE(parsed.ok()) << bad;
    // The error repeats the bad value in quotes and gives the accepted range, so it can be acted
    // on without looking anything up.
    EXPECT_EQ(parsed.error().message(),
              Sprintf("invalid AWS_OPERATION_TIMEOUT %q: expected a number of seconds from 0 to "
                      "86400",
                      bad));
  }
  // Times in the message are written in compact units: 300 ms becomes 0.3s, and 90500 ms becomes
  // 1m30.5s. The last error's own text follows after the colon.
  const Error last = Error::Network("timed out", true);
  EXPECT_EQ(
      OperationTimedOut(last, "kms", "Decrypt", milliseconds(300)).message(),
      "kms Decrypt: no answer within 0.3s, retries included (AWS_OPERATION_TIMEOUT): timed out");
  EXPECT_EQ(OperationTimedOut(last, "sts", "AssumeRole", milliseconds(90500)).message(),
            "sts AssumeRole: no answer within 1m30.5s, retries included (AWS_OPERATION_TIMEOUT): "
            "timed out");
}

TEST(Pipeline, ARetryThatCannotStartBeforeTheDeadlineIsNotTried) {
  // The limit of 400 ms is chosen below the first backoff of 0.5 * 1 s = 500 ms, while the first
  // attempt itself has time to finish.
  Harness h(
      [](const http::Request&, int) -> Result<http::Response> {
        return JsonAnswer(500, R"({"__type":"com.amazon#InternalServerError"})");
      },
      3, Keys(), nullptr, retry::Mode::kStandard, milliseconds(400));
  auto out = dynamodb::Client(h.session).ListTables({}, closer::Background());
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().code(), "InternalServerError");  // the last answer, not a timeout
  EXPECT_EQ(h.transport->requests().size(), 1u);         // the 500 ms backoff does not fit
  // The deadline is checked before sleeping: waiting first and then giving up would delay the
  // error for nothing.
  EXPECT_TRUE(h.sleeper->waits.empty());
}

TEST(Pipeline, ClientErrorsAreNotRetried) {
  Harness h([](const http::Request&, int) -> Result<http::Response> {
    // The two raw strings join into one JSON object. The type has a namespace before the "#", and
    // the code checked below is just the part after it.
    return JsonAnswer(400,
                      R"({"__type":"com.amazonaws.dynamodb.v20120810#ResourceNotFoundException",)"
                      R"("message":"Requested resource not found"})");
  });
  auto out = dynamodb::Client(h.session).DescribeTable({"t"}, closer::Background());
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().code(), "ResourceNotFoundException");
  EXPECT_EQ(out.error().service_message(), "Requested resource not found");
  EXPECT_EQ(out.error().request_id(), "req-1");
  EXPECT_EQ(out.error().http_status(), 400);
  EXPECT_EQ(h.transport->requests().size(), 1u);
}

// The status is 400, as in the test above, but throttling is retried all the same: the error code
// decides, not the status alone.
TEST(Pipeline, ExhaustedAttemptsReturnTheLastError) {
  Harness h([](const http::Request&, int n) -> Result<http::Response> {
    return JsonAnswer(
        400, R"({"__type":"ThrottlingException","message":"attempt )" + std::to_string(n) + "\"}");
  });
  auto out = dynamodb::Client(h.session).ListTables({}, closer::Background());
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().code(), "ThrottlingException");
  EXPECT_EQ(out.error().service_message(), "attempt 3");
  EXPECT_EQ(h.transport->requests().size(), 3u);
}

TEST(Pipeline, AClientWithItsOwnAttemptLimitKeepsIt) {
  Harness h([](const http::Request&, int) -> Result<http::Response> {
    return JsonAnswer(500, R"({"__type":"com.amazon#InternalFailure"})");
  });
  // The client's limit of 1 takes precedence over the session's 3, and only for this client: the
  // one made below from the same session is back to 3.
  auto once = sqs::Client(h.session, {.max_attempts = 1})
                  .ReceiveMessage({.QueueUrl = "q"}, closer::Background());
  ASSERT_FALSE(once.ok());
  EXPECT_EQ(once.error().http_status(), 500);
  EXPECT_EQ(h.transport->requests().size(), 1u) << "the failure is heard at once";
  EXPECT_TRUE(h.sleeper->waits.empty());
  (void)sqs::Client(h.session).ReceiveMessage({.QueueUrl = "q"}, closer::Background());
  // The transport counts over both calls: 1 from the limited client and 3 from this one.
  EXPECT_EQ(h.transport->requests().size(), 4u) << "the session's 3 attempts otherwise";
}

TEST(Pipeline, AProxyErrorPageIsAnHTTPErrorAndRetried) {
  Harness h([](const http::Request&, int) -> Result<http::Response> {
    // Such a page comes from something in between and not from the service, so there is no error
    // code to read. The error falls back to the status, the content type and the body, and a 502
    // is retried up to the limit of 3.
    http::Response r;
    r.status = 502;
    r.headers.Set("Content-Type", "text/html");
    r.body = "<html><body><h1>502 Bad Gateway</h1></body></html>";
    return r;
  });
  auto out = dynamodb::Client(h.session).ListTables({}, closer::Background());
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().kind(), ErrorKind::kHTTP);
  EXPECT_EQ(out.error().http_status(), 502);
  EXPECT_EQ(out.error().message(),
            "dynamodb ListTables: unexpected HTTP status 502 (text/html): <html><body><h1>502 "
            "Bad Gateway</h1></body></html>");
  EXPECT_EQ(h.transport->requests().size(), 3u);
}

TEST(Pipeline, MalformedSuccessBodiesAreClearErrors) {
  // The bodies go wrong one level deeper each time: cut-off JSON, a wrong top-level type, a wrong
  // field type, and a wrong element type inside the right field.
  struct Case {
    std::string body, message;
  } cases[] = {
      {R"({"TableNames": ["a", )",
       "dynamodb ListTables: malformed response (HTTP status 200): the body is not valid JSON"},
      {R"(["a"])",
       "dynamodb ListTables: malformed response (HTTP status 200): the body is not a JSON "
       "object"},
      {R"({"TableNames": "a"})",
       "dynamodb ListTables: malformed response (HTTP status 200): TableNames: expected an "
       "array, got string"},
      {R"({"TableNames": [1]})",
       "dynamodb ListTables: malformed response (HTTP status 200): TableNames: expected a "
       "string, got number"},
  };
  for (const auto& c : cases) {
    // Captures c by reference, which holds because the harness ends with each pass of the loop.
    Harness h([&](const http::Request&, int) -> Result<http::Response> {
      return JsonAnswer(200, c.body);
    });
    auto out = dynamodb::Client(h.session).ListTables({}, closer::Background());
    ASSERT_FALSE(out.ok()) << c.body;
    EXPECT_EQ(out.error().message(), c.message);
    EXPECT_EQ(h.transport->requests().size(), 1u) << "a malformed answer is not retried";
  }
}

TEST(Pipeline, CredentialFailuresStopBeforeSending) {
  // The handler would answer with success, so the error can come only from the credentials and the
  // empty request list shows that nothing was sent.
  Harness h(
      [](const http::Request&, int) -> Result<http::Response> { return JsonAnswer(200, "{}"); }, 3,
      std::make_shared<FailingCredentials>());
  auto out = dynamodb::Client(h.session).ListTables({}, closer::Background());
  ASSERT_FALSE(out.ok());
  // The provider's text passes through as it is, without the service and operation names that
  // other errors here begin with.
  EXPECT_EQ(out.error().message(), "no valid credential sources found");
  EXPECT_TRUE(h.transport->requests().empty());
}

// Issues new session credentials on every fetch (ASIA1, ASIA2, ...), each valid for an hour, as
// an assumed role does; behind the caching provider that every such source sits behind.
class SessionSource : public auth::CredentialsProvider {
 public:
  // An empty token makes the source issue long-term keys instead: no session token and no
  // expiration.
  explicit SessionSource(std::string token = "token") : token_(std::move(token)) {}
  Result<auth::Credentials> Retrieve(const closer::ContextPtr&) override {
    auth::Credentials c;
    // The number in the key ID is the number of the fetch, so a request's key tells which fetch
    // signed it.
    c.access_key_id = "ASIA" + std::to_string(++fetches);
    c.secret_access_key = "secret";
    c.session_token = token_;
    if (!token_.empty()) c.expiration = std::chrono::system_clock::now() + std::chrono::hours(1);
    return c;
  }
  std::atomic<int> fetches{0};

 private:
  std::string token_;
};

// Cuts the access key ID out of a signed request: from "Credential=ASIA1/..." it takes the text
// between the "=" and the first "/", that is "ASIA1". The 11 is the length of "Credential=". The
// request must have been signed, since the header is taken to hold that text.
std::string KeyOf(const http::Request& request) {
  const std::string auth = request.headers.Get("Authorization").value_or("");
  const auto at = auth.find("Credential=") + 11;
  return auth.substr(at, auth.find('/', at) - at);
}

TEST(Pipeline, CredentialsTheServiceCallsExpiredAreRenewedOnce) {
  const std::string expiredJson =
      R"({"__type":"com.amazon.coral.service#ExpiredTokenException",)"
      R"("message":"The security token included in the request is expired"})";
  // Each case refuses the first few requests and states how many keys the pipeline should go
  // through. Renewal depends on both the error code and the kind of credentials:
  // UnrecognizedClientException leads to a new fetch for session credentials but not for long-term
  // keys.
  static const struct {
    std::string name;
    std::string refusal;  // the first answer's body (400)
    bool temporary;       // session credentials (else long-term keys)
    int refusals;         // how many answers in a row refuse
    bool renewed;         // a second request with a new key
    bool ok;
  } cases[] = {
      {"expired token", expiredJson, true, 1, true, true},
      {"ExpiredToken", R"({"__type":"ExpiredToken"})", true, 1, true, true},
      {"RequestExpired", R"({"__type":"RequestExpired"})", true, 1, true, true},
      {"revoked session", R"({"__type":"UnrecognizedClientException"})", true, 1, true, true},
      {"revoked session (query code)", R"({"__type":"InvalidClientTokenId"})", true, 1, true, true},
      // A wrong long-term key stays wrong: nothing to renew.
      {"unknown long-term key", R"({"__type":"UnrecognizedClientException"})", false, 1, false,
       false},
      // New credentials refused too: renewed once, then the refusal is the answer.
      {"refused again", expiredJson, true, 2, true, false},
      {"access denied", R"({"__type":"AccessDeniedException"})", true, 1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new source for each case, so the key numbers start again at ASIA1.
    auto source = std::make_shared<SessionSource>(c.temporary ? "token" : "");
    auto cache = std::make_shared<auth::CachingProvider>(source);
    const int refusals = c.refusals;
    const std::string refusal = c.refusal;
    Harness h(
        [&](const http::Request&, int n) -> Result<http::Response> {
          // The numbering runs on across calls, so once the refusals are used up, the second call
          // further down is answered with success too.
          if (n <= refusals) return JsonAnswer(400, refusal);
          return JsonAnswer(200, R"({"TableNames":[]})");
        },
        3, cache);
    auto out = dynamodb::Client(h.session).ListTables({}, closer::Background());
    EXPECT_EQ(out.ok(), c.ok) << (out.ok() ? "" : out.error().message());
    auto requests = h.transport->requests();
    // Two requests at most, although three attempts are allowed: a renewal happens once, and a
    // second refusal is not retried like a transient error.
    ASSERT_EQ(requests.size(), c.renewed ? 2u : 1u);
    EXPECT_EQ(KeyOf(requests[0]), "ASIA1");
    if (c.renewed) {
      EXPECT_EQ(KeyOf(requests[1]), "ASIA2") << "signed with the new credentials";
    }
    // The refusal was about the credentials and not about load, so waiting would gain nothing.
    EXPECT_TRUE(h.sleeper->waits.empty()) << "no backoff before the renewed request";
    // The renewal is kept: the next call uses it without a fetch.
    if (c.ok) {
      ASSERT_OK(dynamodb::Client(h.session).ListTables({}, closer::Background()));
      EXPECT_EQ(KeyOf(h.transport->requests().back()), c.renewed ? "ASIA2" : "ASIA1");
    }
  }
}

TEST(Pipeline, ASourceWithNothingNewerIsNotAskedToSendTheSameCredentialsAgain) {
  // The same refusal that leads to a renewal in the test above. Here a new fetch would return the
  // very same keys, and sending them again could only fail again, so one request is all there is.
  Harness h([](const http::Request&, int) -> Result<http::Response> {
    return JsonAnswer(400, R"({"__type":"ExpiredTokenException"})");
  });  // static session credentials
  auto out = dynamodb::Client(h.session).ListTables({}, closer::Background());
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().code(), "ExpiredTokenException");
  EXPECT_EQ(h.transport->requests().size(), 1u);
}

TEST(Pipeline, CancellationDuringBackoffReturnsAtOnce) {
  // Uses the real sleeper, because the recording one returns at once and would leave nothing to
  // interrupt.
  Harness h(
      [](const http::Request&, int) -> Result<http::Response> {
        return JsonAnswer(503, R"({"__type":"ServiceUnavailable"})");
      },
      3, Keys(), retry::DefaultSleeper());
  auto closer = std::make_shared<closer::Closer>();
  std::chrono::steady_clock::time_point closed;
  // Waits for a waiter on the closer, not for a fixed time, so the close cannot come before the
  // backoff has started listening for it.
  std::thread canceller([&] {
    // Closed once the first back-off has begun.
    EXPECT_TRUE(brimhaven::testing::Eventually([&] { return closer->Done().Waiting() == 1; }));
    // Taken before Close, so the measured span includes the whole wake-up. The main thread reads
    // it only after join, which orders the two accesses.
    closed = std::chrono::steady_clock::now();
    (void)closer->Close();
  });
  auto out = dynamodb::Client(h.session).ListTables({}, closer);  // backoff would be 0.5 s, 1 s
  canceller.join();
  ASSERT_FALSE(out.ok());
  EXPECT_TRUE(out.error().IsCanceled()) << out.error().message();
  // The first backoff lasts 500 ms, so a call that slept to its end would, as a rule, miss this
  // bound of 450 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - closed, milliseconds(450));
  EXPECT_EQ(h.transport->requests().size(), 1u);
}

TEST(Pipeline, TheRetryQuotaStopsARetryStorm) {
  Harness h(
      [](const http::Request&, int) -> Result<http::Response> {
        // The limit of 1000 attempts below is far out of reach, so only the quota can end the
        // call.
        return JsonAnswer(503, R"({"__type":"ServiceUnavailable"})");
      },
      1000);
  dynamodb::Client db(h.session);
  auto out = db.ListTables({}, closer::Background());
  ASSERT_FALSE(out.ok());
  // 500 tokens at 5 per retry: 100 retries after the first attempt.
  EXPECT_EQ(h.transport->requests().size(), 101u);
  // The same client goes again with the quota used up. The first attempt costs nothing and is
  // still sent, which makes 101 + 1 = 102.
  auto again = db.ListTables({}, closer::Background());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(h.transport->requests().size(), 102u) << "an empty quota allows no retry";
}

// Runs the same two throttled answers in both modes, so that the difference in recorded waits
// comes from the mode alone.
TEST(Pipeline, AdaptiveModeRateLimitsAfterThrottling) {
  auto throttle_twice = [](const http::Request&, int n) -> Result<http::Response> {
    if (n <= 2) return JsonAnswer(400, R"({"__type":"ThrottlingException"})");
    return JsonAnswer(200, "{}");
  };
  Harness standard(throttle_twice);
  ASSERT_OK(dynamodb::Client(standard.session).ListTables({}, closer::Background()));
  EXPECT_EQ(standard.sleeper->waits.size(), 2u);  // the two backoffs

  Harness adaptive(throttle_twice, 3, Keys(), nullptr, retry::Mode::kAdaptive);
  ASSERT_OK(dynamodb::Client(adaptive.session).ListTables({}, closer::Background()));
  // Besides the backoffs, the limiter (on since the first throttle) makes attempts wait.
  EXPECT_GT(adaptive.sleeper->waits.size(), 2u);
  // The limiter delays attempts but does not use them up: the third one still goes out and
  // succeeds.
  EXPECT_EQ(adaptive.transport->requests().size(), 3u);
}

}  // namespace
}  // namespace brimhaven::aws::client
