/*
 * Checks the exact text that Http1RequestHead writes for a Request, with no socket involved. Each
 * test builds the request through MakeRequest, adds header fields by hand and compares the whole
 * returned string, so field order, spacing and line ends all count. Requests that must be refused
 * are checked through the error in the result instead.
 */
#include "aws/http/http1_request.h"

#include <gtest/gtest.h>

#include "tests/support/test_util.h"

namespace brimhaven::aws::http {
namespace {

// `url` has to be one that parses: EXPECT_OK records a failure without returning, and the result
// is read straight after.
Request MakeRequest(std::string method, std::string_view url, std::string body = "") {
  Request request;
  request.method = std::move(method);
  auto parsed = Url::Parse(url);
  EXPECT_OK(parsed);
  request.url = *parsed;
  request.body = std::move(body);
  return request;
}

TEST(Http1RequestTest, WritesRequestLineHostAndLength) {
  static const struct {
    const char* method;
    const char* url;
    const char* body;
    const char* head;
  } cases[] = {
      {"GET", "https://s3.amazonaws.com/k%2Fx/../y?list-type=2", "",
       "GET /k%2Fx/../y?list-type=2 HTTP/1.1\r\nHost: s3.amazonaws.com\r\nX-A: 1\r\n\r\n"},
      // Content-Length 0 for a method that carries a body, none for one that does not.
      {"POST", "http://127.0.0.1:4566", "",
       "POST / HTTP/1.1\r\nHost: 127.0.0.1:4566\r\nX-A: 1\r\nContent-Length: 0\r\n\r\n"},
      {"PUT", "https://h:443/p", "",
       "PUT /p HTTP/1.1\r\nHost: h\r\nX-A: 1\r\nContent-Length: 0\r\n\r\n"},
      {"HEAD", "http://h:80/p", "", "HEAD /p HTTP/1.1\r\nHost: h\r\nX-A: 1\r\n\r\n"},
      {"DELETE", "https://[::1]:8443/p?q", "",
       "DELETE /p?q HTTP/1.1\r\nHost: [::1]:8443\r\nX-A: 1\r\n\r\n"},
      {"DELETE", "https://[::1]/p", "x",
       "DELETE /p HTTP/1.1\r\nHost: [::1]\r\nX-A: 1\r\nContent-Length: 1\r\n\r\n"},
      {"POST", "https://dynamodb.us-west-2.amazonaws.com/", "{\"a\":1}",
       "POST / HTTP/1.1\r\nHost: dynamodb.us-west-2.amazonaws.com\r\nX-A: 1\r\n"
       "Content-Length: 7\r\n\r\n"},
  };
  for (const auto& c : cases) {
    Request request = MakeRequest(c.method, c.url, c.body);
    // One caller field in each case pins the order: Host first, then the caller's fields, then
    // Content-Length.
    request.headers.Add("X-A", "1");
    auto head = Http1RequestHead(request);
    ASSERT_OK(head) << c.url;
    EXPECT_EQ(*head, c.head) << c.method << " " << c.url;
  }
}

// The length is counted from the body, 3 for "abc", whatever the caller claimed. Repeated fields
// stay separate and in order, and an empty value is written with no space after the colon.
TEST(Http1RequestTest, KeepsTheCallersFieldsButNotItsFraming) {
  Request request = MakeRequest("POST", "https://sqs.us-east-1.amazonaws.com/q", "abc");
  // The caller's Host replaces the one from the URL, so a single Host line is expected.
  request.headers.Add("Host", "other.example:8443");
  request.headers.Add("X-Amz-Meta", "one");
  request.headers.Add("content-length", "999");  // would make the server wait for 996 more bytes
  request.headers.Add("Transfer-Encoding", "chunked");
  request.headers.Add("Expect", "100-continue");
  request.headers.Add("X-Amz-Meta", "two");
  request.headers.Add("X-Empty", "");
  auto head = Http1RequestHead(request);
  ASSERT_OK(head);
  EXPECT_EQ(*head,
            "POST /q HTTP/1.1\r\nHost: other.example:8443\r\nX-Amz-Meta: one\r\n"
            "X-Amz-Meta: two\r\nX-Empty:\r\nContent-Length: 3\r\n\r\n");
}

TEST(Http1RequestTest, AbsoluteFormForAProxyCarriesItsCredentialsOnlyThere) {
  Request request = MakeRequest("GET", "http://169.254.169.254:80/latest/meta-data?x=1");
  // This value must give way to the one in the options, or the proxy would receive two.
  request.headers.Add("Proxy-Authorization", "Basic c3RhbGU=");
  auto forwarded =
      Http1RequestHead(request, {.absolute = true, .proxy_authorization = "Basic b3A="});
  ASSERT_OK(forwarded);
  EXPECT_EQ(*forwarded,
            "GET http://169.254.169.254/latest/meta-data?x=1 HTTP/1.1\r\nHost: 169.254.169.254\r\n"
            "Proxy-Authorization: Basic b3A=\r\n\r\n");

  // In origin form the proxy's credentials would reach the host: they are never written.
  auto direct = Http1RequestHead(MakeRequest("GET", "http://h:8080/"),
                                 {.absolute = false, .proxy_authorization = "Basic b3A="});
  ASSERT_OK(direct);
  EXPECT_EQ(*direct, "GET / HTTP/1.1\r\nHost: h:8080\r\n\r\n");
}

TEST(Http1RequestTest, RefusesTextThatWouldStartAFieldOrARequestOfItsOwn) {
  static const struct {
    const char* method;
    const char* name;
    // A string_view with its length given, because a C string would end at the NUL.
    std::string_view value;
    const char* error;
  } cases[] = {
      {"GET", "X-A", "v\r\nX-Injected: 1", "GET https://h/p: invalid header field \"X-A\""},
      {"GET", "X-A", "v\nX", "invalid header field \"X-A\""},
      {"GET", "X-A", std::string_view("v\0x", 3), "invalid header field \"X-A\""},
      {"GET", "X-A\r\nX-B", "v", "invalid header field \"X-A\\r\\nX-B\""},
      {"GET", "X A", "v", "invalid header field \"X A\""},
      {"GET", "X-A:", "v", "invalid header field"},
      {"GET", "", "v", "invalid header field \"\""},
      {"GET /x HTTP/1.1\r\n", "X-A", "v", "invalid HTTP method"},
      {"", "X-A", "v", "invalid HTTP method \"\""},
  };
  for (const auto& c : cases) {
    Request request = MakeRequest(c.method, "https://h/p");
    request.headers.Add(c.name, c.value);
    auto head = Http1RequestHead(request);
    ASSERT_FALSE(head.ok()) << c.name;
    EXPECT_NE(head.error().message().find(c.error), std::string::npos) << head.error().message();
  }

  // Path and query are set after parsing, so Http1RequestHead itself has to catch them. One space
  // is enough to refuse, as a space ends the target in the request line.
  Request smuggled = MakeRequest("GET", "https://h/p");
  smuggled.url.path = "/p HTTP/1.1\r\nX: y";
  EXPECT_FALSE(Http1RequestHead(smuggled).ok());
  smuggled = MakeRequest("GET", "https://h/p");
  smuggled.url.query = "a b";
  EXPECT_FALSE(Http1RequestHead(smuggled).ok());
  smuggled = MakeRequest("GET", "https://h/p");
  EXPECT_FALSE(
      Http1RequestHead(smuggled, {.absolute = true, .proxy_authorization = "Basic x\r\nX: y"})
          .ok());
}

}  // namespace
}  // namespace brimhaven::aws::http
