/*
 * Pins the URL parser, the percent encoder and the header list with literal examples. The URL
 * tests compare each parsed part and the text built back from them, then walk addresses that must
 * be refused. The encoder and header tests call their functions directly and share no state with
 * the others.
 */
#include "aws/http/url.h"

#include <gtest/gtest.h>

#include "aws/http/headers.h"
#include "tests/support/test_util.h"

namespace brimhaven::aws::http {
namespace {

TEST(UrlTest, ParseKeepsPathAndQueryByteForByte) {
  static const struct {
    const char* text;
    const char* scheme;
    const char* host;
    int port;
    const char* path;
    const char* query;
    const char* authority;
  } cases[] = {
      {"https://sqs.us-west-2.amazonaws.com", "https", "sqs.us-west-2.amazonaws.com", 0, "/", "",
       "sqs.us-west-2.amazonaws.com"},
      {"http://127.0.0.1:4566/a/../b%2Fc?x=1&y=%20#frag", "http", "127.0.0.1", 4566, "/a/../b%2Fc",
       "x=1&y=%20", "127.0.0.1:4566"},
      {"HTTPS://Bucket.S3.amazonaws.com:443/k//x?", "https", "bucket.s3.amazonaws.com", 443,
       "/k//x", "", "bucket.s3.amazonaws.com"},
      {"http://[::1]:8080/p", "http", "::1", 8080, "/p", "", "[::1]:8080"},
      {"http://h?q", "http", "h", 0, "/", "q", "h"},
  };
  for (const auto& c : cases) {
    auto url = Url::Parse(c.text);
    ASSERT_OK(url) << c.text;
    EXPECT_EQ(url->scheme, c.scheme) << c.text;
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->port, c.port) << c.text;
    EXPECT_EQ(url->path, c.path) << c.text;
    EXPECT_EQ(url->query, c.query) << c.text;
    // The authority drops port 443 for https although the port field keeps it, and puts back the
    // brackets that the host "::1" has lost.
    EXPECT_EQ(url->Authority(), c.authority) << c.text;
  }
  // Printing a parsed URL must give the same text back, with "/a/../b" left unresolved.
  EXPECT_EQ(Url::Parse("http://127.0.0.1:4566/a/../b?x=1")->ToString(),
            "http://127.0.0.1:4566/a/../b?x=1");
}

TEST(UrlTest, ParseRejectsBadAddresses) {
  for (const char* text :
       {"", "ftp://h/", "http://", "http://h:0/", "http://h:99999/", "http://h:12a/",
        "http://u:p@h/", "http://[::1/", "http://h/a b", "http://h/a\r\nX: y", "h/path"}) {
    auto url = Url::Parse(text);
    EXPECT_FALSE(url.ok()) << text;
    if (!url.ok()) {
      // Only the shared phrase is checked, so the detail of each message may change.
      EXPECT_NE(url.error().message().find("invalid URL"), std::string::npos);
    }
  }
}

TEST(UrlTest, UriEncode) {
  EXPECT_EQ(UriEncode("AZaz09-._~", false), "AZaz09-._~");
  EXPECT_EQ(UriEncode("a b/c+d=e&f*", false), "a%20b%2Fc%2Bd%3De%26f%2A");
  // With true as the second argument a slash stays as it is; with false, as above, it becomes %2F.
  EXPECT_EQ(UriEncode("a b/c", true), "a%20b/c");
  EXPECT_EQ(UriEncode("\xe1\x88\xb4", false), "%E1%88%B4");
  // The explicit length is needed because a plain "\0" literal would be read as an empty string.
  EXPECT_EQ(UriEncode(std::string_view("\0", 1), false), "%00");
}

TEST(HeadersTest, CaseInsensitiveSetAddRemove) {
  Headers headers;
  headers.Add("X-Amz-Meta", "1");
  headers.Add("x-amz-meta", "2");
  headers.Add("Host", "h");
  // With two fields of the same name, Get returns the one added first.
  EXPECT_EQ(headers.Get("X-AMZ-META"), "1");
  EXPECT_TRUE(headers.Has("host"));
  // Set replaces both earlier fields, so three become two. The new one stands after Host and keeps
  // the spelling given here.
  headers.Set("x-AMZ-meta", "3");
  ASSERT_EQ(headers.fields().size(), 2u);
  EXPECT_EQ(headers.fields()[1].first, "x-AMZ-meta");
  EXPECT_EQ(headers.Get("x-amz-meta"), "3");
  headers.Remove("HOST");
  EXPECT_FALSE(headers.Get("host").has_value());
  EXPECT_TRUE(EqualsIgnoreCase("Content-Type", "content-type"));
  EXPECT_FALSE(EqualsIgnoreCase("Content-Type", "content-typ"));
}

}  // namespace
}  // namespace brimhaven::aws::http
