// The form in which exec hands its last report to the process that sends it.
#include "cmd/brimhaven-cli/detached_request.h"

#include <gtest/gtest.h>

namespace brimhaven::cli {
namespace {

// The sample holds what a careless encoding would lose: colons inside values, a port and a query,
// a header given twice, an empty header value, and a body with a line break and a NUL.
DetachedRequest Sample() {
  DetachedRequest detached;
  detached.limit = std::chrono::milliseconds(10000);
  aws::http::Request& request = detached.request;
  request.method = "PUT";
  auto url = aws::http::Url::Parse("https://inventory.example.com:8443/stage/heartbeat?a=1:2");
  EXPECT_TRUE(url.ok());
  request.url = *url;
  request.headers.Add("Authorization", "AWS4-HMAC-SHA256 Credential=AKID/x, Signature=ab");
  request.headers.Add("X-Repeated", "one");
  request.headers.Add("X-Repeated", "");
  // The length is given because the body contains a NUL. Built from the pointer alone, the string
  // would stop after 22 bytes and lose the last four.
  request.body = std::string("{\"secrets\":[\"12:34\"]}\n\0end", 26);
  return detached;
}

TEST(DetachedRequestTest, ARequestCrossesByteForByte) {
  const DetachedRequest sample = Sample();
  auto decoded = DecodeDetachedRequest(EncodeDetachedRequest(sample));
  ASSERT_TRUE(decoded.ok()) << decoded.error().message();
  EXPECT_EQ(decoded->limit, sample.limit);
  EXPECT_EQ(decoded->request.method, "PUT");
  EXPECT_EQ(decoded->request.url.ToString(), sample.request.url.ToString());
  EXPECT_EQ(decoded->request.headers.fields(), sample.request.headers.fields());
  EXPECT_EQ(decoded->request.body, sample.request.body);
}

TEST(DetachedRequestTest, AnythingElseIsRefused) {
  const std::string good = EncodeDetachedRequest(Sample());
  std::string otherScheme = good;
  // Fields are written as length, colon, bytes. "file:" has five bytes like "https", so the
  // lengths still agree and the scheme alone can be the reason for refusal.
  otherScheme.replace(otherScheme.find("5:https"), 7, "5:file:");
  const struct {
    const char* label;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"cut short", good.substr(0, good.size() - 1)},
      {"trailing bytes", good + "0:"},
      {"another form", "28:brimhaven-detached-request/2" + good.substr(31)},
      {"a length past the end", "999:brimhaven-detached-request/1"},
      {"a length that is no number", "x:"},
      {"a scheme that is not http", otherScheme},
      {"a limit past ten minutes",
       [&] {
         // Encoding accepts eleven minutes; the bound is checked when the text is decoded.
         DetachedRequest longer = Sample();
         longer.limit = std::chrono::minutes(11);
         return EncodeDetachedRequest(longer);
       }()},
  };
  for (const auto& c : cases) EXPECT_FALSE(DecodeDetachedRequest(c.text).ok()) << c.label;
}

}  // namespace
}  // namespace brimhaven::cli
