/*
 * Checks the request signer one stage at a time, with a fixed time and fixed keys.
 * ComputeSignature returns the intermediate texts, so the path, query and header rules can be
 * tested on the canonical request without comparing signatures. SignRequest is then checked for
 * the headers it writes, for signing the same request twice, and for refusing empty keys.
 */
#include "aws/auth/sigv4.h"

#include <gtest/gtest.h>

#include "tests/support/test_util.h"

namespace brimhaven::aws::auth {
namespace {

const std::chrono::system_clock::time_point kTime =
    std::chrono::system_clock::from_time_t(1440938160);  // 20150830T123600Z

Credentials Keys(std::string token = "") {
  Credentials credentials;
  credentials.access_key_id = "AKIDEXAMPLE";
  credentials.secret_access_key = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
  credentials.session_token = std::move(token);
  return credentials;
}

// The URL must be valid, as the parse result is used without a check.
http::Request Get(const std::string& url) {
  http::Request request;
  request.url = *http::Url::Parse(url);
  return request;
}

std::string CanonicalLine(const SigningStages& stages, int index) {
  std::string text = stages.canonical_request;
  std::size_t start = 0;
  for (int i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  return text.substr(start, text.find('\n', start) - start);
}

TEST(SigV4Test, PathRulesDifferForS3) {
  // Outside S3, dot segments and double slashes are resolved and the path is encoded once more, so
  // %20 becomes %2520. S3 keys may contain such segments literally, so there the path stays as
  // sent.
  static const struct {
    const char* path;
    bool s3;
    const char* canonical;
  } cases[] = {
      {"/a/../b/./c//d/", false, "/b/c/d/"},
      {"/a/../b/./c//d/", true, "/a/../b/./c//d/"},
      {"/key%20with%2Fslash", false, "/key%2520with%252Fslash"},
      {"/key%20with%2Fslash", true, "/key%20with%2Fslash"},
      {"/%E1%88%B4", false, "/%25E1%2588%25B4"},
      {"/%E1%88%B4", true, "/%E1%88%B4"},
      {"/..", false, "/"},
      {"/", true, "/"},
  };
  for (const auto& c : cases) {
    SigningParams params{"us-west-2", c.s3 ? "s3" : "service", kTime, c.s3, ""};
    auto stages =
        ComputeSignature(Get(std::string("https://h.example.com") + c.path), Keys(), params);
    EXPECT_EQ(CanonicalLine(stages, 1), c.canonical) << c.path << " s3=" << c.s3;
  }
}

TEST(SigV4Test, QueryIsDecodedEncodedAndSorted) {
  // Pairs are sorted in encoded form, which puts %E1 before A because '%' is the smaller byte. A
  // plus sign is a literal plus and becomes %2B, not a space, and the empty pieces left by "&&"
  // are dropped.
  static const struct {
    const char* query;
    const char* canonical;
  } cases[] = {
      {"b=2&a=1&a=0", "a=0&a=1&b=2"},
      {"key", "key="},
      {"x=a%20b&y=%7e&z=a+b", "x=a%20b&y=~&z=a%2Bb"},
      {"%E1%88%B4=v&A=1", "%E1%88%B4=v&A=1"},
      {"list-type=2&prefix=a%2Fb&&", "list-type=2&prefix=a%2Fb"},
      {"", ""},
  };
  for (const auto& c : cases) {
    // The query is set directly on the request, so the signer gets exactly the text in the table.
    auto request = Get("https://h.example.com/");
    request.url.query = c.query;
    auto stages = ComputeSignature(request, Keys(), {"us-west-2", "service", kTime, false, ""});
    EXPECT_EQ(CanonicalLine(stages, 2), c.canonical) << c.query;
  }
}

TEST(SigV4Test, HeadersCanonicalised) {
  auto request = Get("https://h.example.com:8443/");
  request.headers.Add("X-Amz-Meta-A", "  one   two ");
  request.headers.Add("x-amz-meta-a", "three");
  request.headers.Add("User-Agent", "brimhaven");
  request.headers.Add("Expect", "100-continue");
  request.headers.Add("X-Amzn-Trace-Id", "Root=1");
  request.headers.Add("Content-Type", "application/json");
  auto stages = ComputeSignature(request, Keys(), {"us-west-2", "service", kTime, false, ""});
  // Matched as one block, so the order counts too. The two values of the repeated header are
  // trimmed, inner spaces are reduced to one, and the values are joined by a comma.
  EXPECT_NE(stages.canonical_request.find("content-type:application/json\n"
                                          "host:h.example.com:8443\n"
                                          "x-amz-meta-a:one two,three\n"),
            std::string::npos)
      << stages.canonical_request;
  // The comma after x-amz-meta-a closes the list, so User-Agent, Expect and X-Amzn-Trace-Id cannot
  // have been signed.
  EXPECT_NE(stages.authorization.find("SignedHeaders=content-type;host;x-amz-meta-a,"),
            std::string::npos);
}

TEST(SigV4Test, SignRequestAddsDateTokenAndS3PayloadHash) {
  auto request = Get("https://bucket.s3.us-west-2.amazonaws.com/a/../key");
  // A token left from earlier signing, which must be replaced and not joined by a second value.
  request.headers.Add("X-Amz-Security-Token", "stale");
  ASSERT_OK(SignRequest(request, Keys("TOKEN"), {"us-west-2", "s3", kTime, true, ""}));
  EXPECT_EQ(request.headers.Get("X-Amz-Date"), "20150830T123600Z");
  EXPECT_EQ(request.headers.Get("X-Amz-Security-Token"), "TOKEN");
  // The SHA-256 of an empty body, as this request has none.
  EXPECT_EQ(request.headers.Get("X-Amz-Content-SHA256"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  auto authorization = *request.headers.Get("Authorization");
  // Searching backwards from position 0 can match just at the start, so this is a prefix test. The
  // signature itself is left open.
  EXPECT_EQ(authorization.rfind("AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-west-2/s3/"
                                "aws4_request, SignedHeaders=host;x-amz-content-sha256;x-amz-date;"
                                "x-amz-security-token, Signature=",
                                0),
            0u)
      << authorization;

  // Signing again with long-term keys drops the old token; the signature changes.
  ASSERT_OK(SignRequest(request, Keys(), {"us-west-2", "s3", kTime, true, ""}));
  EXPECT_FALSE(request.headers.Has("X-Amz-Security-Token"));
  EXPECT_NE(*request.headers.Get("Authorization"), authorization);

  // A caller-supplied payload hash is used as is.
  auto put = Get("https://bucket.s3.us-west-2.amazonaws.com/k");
  put.body = "data";
  ASSERT_OK(SignRequest(put, Keys(), {"us-west-2", "s3", kTime, true, "UNSIGNED-PAYLOAD"}));
  EXPECT_EQ(put.headers.Get("X-Amz-Content-SHA256"), "UNSIGNED-PAYLOAD");
}

TEST(SigV4Test, RefusesCredentialsWithoutKeys) {
  auto request = Get("https://h.example.com/");
  Credentials empty;
  Error error = SignRequest(request, empty, {"us-west-2", "service", kTime, false, ""});
  EXPECT_FALSE(error.ok());
  // The refusal must come before the header is written, so a failed call does not leave a request
  // that looks signed.
  EXPECT_FALSE(request.headers.Has("Authorization"));
}

}  // namespace
}  // namespace brimhaven::aws::auth
