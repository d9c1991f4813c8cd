// Cross-checks the signer against AWS's JavaScript signer (@smithy/signature-v4), run through
// tools/local-aws/bin/sigv4-sign, on a table of varied requests.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "aws/auth/hashing.h"
#include "aws/auth/sigv4.h"
#include "tests/support/process.h"
#include "tests/support/test_util.h"

namespace brimhaven::aws::auth {
namespace {

namespace fs = std::filesystem;

// Standard Base64 with padding. Bodies travel to the script inside JSON, whose strings must be
// valid UTF-8, so raw bytes such as 0xff could not be sent as they are. The body "x" becomes
// "eA==".
std::string Base64(std::string_view data) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for an empty or one-byte input, the
  // type being unsigned.
  for (; i + 2 < data.size(); i += 3) {
    // Three bytes form one 24-bit number that is cut into four 6-bit indexes. Without the casts to
    // unsigned char, a byte such as 0xff could be negative and spill ones over the higher bits.
    unsigned v = (static_cast<unsigned char>(data[i]) << 16) |
                 (static_cast<unsigned char>(data[i + 1]) << 8) |
                 static_cast<unsigned char>(data[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 63];
  }
  // One or two bytes are left over. One gives two characters and "==", two give three characters
  // and "=", so the length stays a multiple of four.
  if (i < data.size()) {
    unsigned v = static_cast<unsigned char>(data[i]) << 16;
    if (i + 1 < data.size()) v |= static_cast<unsigned char>(data[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < data.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// One request to be signed by both sides. Headers are a list of pairs, not a map, because a case
// may repeat a name or vary its letter case. An empty token means long-term keys.
struct Case {
  const char* name;
  const char* method;
  const char* url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  const char* service;
  const char* region;
  const char* token;
  const char* time;  // YYYYMMDDTHHMMSSZ
};

// Uses timegm, which reads the fields as UTC. With mktime the result would shift by the machine's
// time zone, and the signature would differ from the script's.
std::chrono::system_clock::time_point ParseAmzDate(const std::string& text) {
  std::tm tm{};
  strptime(text.c_str(), "%Y%m%dT%H%M%SZ", &tm);
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

TEST(SigV4CrossCheck, AgreesWithAwsJavaScriptSigner) {
  fs::path script = testing::SourceDir() / "tools/local-aws/bin/sigv4-sign";
  fs::path modules = testing::SourceDir() / "tools/local-aws/node_modules/@smithy/signature-v4";
  // Node and its packages are an optional part of the setup, so their absence skips the test
  // instead of failing it.
  if (!fs::exists(script) || !fs::exists(modules)) {
    GTEST_SKIP() << "tools/local-aws/bin/sigv4-sign or its node_modules are missing "
                    "(run scripts/setup)";
  }

  // Each case aims at a rule where signers tend to differ: query order and escapes, path
  // normalization, header folding, S3 paths, body hashing. The binary body is built with an
  // explicit length of 10, since its first byte is NUL and would otherwise end the string.
  const std::vector<Case> cases = {
      {"json body with session token",
       "POST",
       "https://dynamodb.us-west-2.amazonaws.com/",
       {{"Content-Type", "application/x-amz-json-1.0"},
        {"X-Amz-Target", "DynamoDB_20120810.Query"}},
       R"({"TableName":"brimhaven-production","ConsistentRead":true})",
       "dynamodb",
       "us-west-2",
       "FQoGZXIvYXdzEJr//////////wEaDOEXAMPLE",
       "20240101T000000Z"},
      {"repeated query keys",
       "GET",
       "https://service.example.com/?b=2&a=1&a=0&list-type=2",
       {},
       "",
       "service",
       "us-east-1",
       "",
       "20150830T123600Z"},
      {"reserved and unicode query",
       "GET",
       "https://service.example.com/?prefix=a%2Fb%20c&marker=%E2%82%AC&empty=&flag&t=%7E%2A",
       {},
       "",
       "service",
       "eu-west-1",
       "",
       "20231231T235959Z"},
      {"plus sign in query",
       "GET",
       "https://service.example.com/?q=a+b&r=%2B",
       {},
       "",
       "service",
       "eu-west-1",
       "",
       "20231231T235959Z"},
      {"unicode path",
       "GET",
       "https://service.example.com/%E1%88%B4/caf%C3%A9",
       {},
       "",
       "service",
       "us-east-1",
       "",
       "20150830T123600Z"},
      {"dot segments outside s3",
       "GET",
       "https://service.example.com/a/./b/../c//d/",
       {},
       "",
       "service",
       "us-east-1",
       "",
       "20150830T123600Z"},
      {"s3 key kept as is",
       "GET",
       "https://bucket.s3.us-west-2.amazonaws.com/a/../b/./c%20d%2Be",
       {{"X-Amz-Content-SHA256", HexSha256("")}},
       "",
       "s3",
       "us-west-2",
       "s3-session-token",
       "20240615T120000Z"},
      {"s3 on a local endpoint",
       "GET",
       "http://127.0.0.1:4566/qzt-brimhaven/brimhaven-configs/local.json",
       {{"X-Amz-Content-SHA256", HexSha256("")}},
       "",
       "s3",
       "us-west-2",
       "",
       "20240615T120000Z"},
      // Repeated values are not padded here: the script joins them before trimming, while a
      // server trims each field as it parses it (and so does our signer; see sigv4_test).
      {"repeated and padded headers",
       "POST",
       "https://service.example.com/",
       {{"X-Amz-Meta-Tag", "one"}, {"x-amz-meta-tag", "two   three"}, {"My-Header", "\ta  b\t c "}},
       "x",
       "service",
       "us-east-1",
       "",
       "20150830T123600Z"},
      {"empty query-protocol body",
       "POST",
       "https://sts.us-west-2.amazonaws.com/",
       {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}},
       "",
       "sts",
       "us-west-2",
       "",
       "20240101T000000Z"},
      {"query-protocol form body",
       "POST",
       "https://sns.us-west-2.amazonaws.com/",
       {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}},
       "Action=Subscribe&Version=2010-03-31&TopicArn=arn%3Aaws%3Asns%3Aus-west-2%3A1%3At",
       "sns",
       "us-west-2",
       "tok",
       "20240101T000000Z"},
      {"execute-api heartbeat",
       "PUT",
       "https://abc123.execute-api.us-west-2.amazonaws.com/production/heartbeat",
       {{"Content-Type", "application/json"}},
       R"({"secrets":[{"name":"a/b"}]})",
       "execute-api",
       "us-west-2",
       "",
       "20240101T000000Z"},
      {"reserved characters in a path",
       "GET",
       "https://service.example.com/a%2Bb%3Dc/%24x@y",
       {},
       "",
       "service",
       "us-east-1",
       "",
       "20150830T123600Z"},
      {"binary body",
       "POST",
       "https://kms.us-west-2.amazonaws.com/",
       {{"Content-Type", "application/x-amz-json-1.1"}, {"X-Amz-Target", "TrentService.Decrypt"}},
       std::string("\x00\xff\x10 binary", 10),
       "kms",
       "us-west-2",
       "",
       "20240101T000000Z"},
  };

  // Requests are collected first and sent in one batch, so node starts once. The answers are
  // matched to ours by position, which means both lists must be filled in the order of cases.
  nlohmann::json batch = nlohmann::json::array();
  std::vector<std::string> ours;
  for (const auto& c : cases) {
    http::Request request;
    request.method = c.method;
    auto url = http::Url::Parse(c.url);
    ASSERT_OK(url) << c.name;
    request.url = *url;
    request.body = c.body;
    for (const auto& [name, value] : c.headers) request.headers.Add(name, value);
    // Never signed, so the JavaScript signer is not told about it.
    request.headers.Add("User-Agent", "brimhaven/test");

    Credentials credentials;
    credentials.access_key_id = "AKIDEXAMPLE";
    credentials.secret_access_key = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
    credentials.session_token = c.token;
    SigningParams params;
    params.region = c.region;
    params.service = c.service;
    params.time = ParseAmzDate(c.time);
    // S3 keeps paths as they are and other services normalize them, so the flag has to follow the
    // service name.
    params.s3_rules = std::string(c.service) == "s3";
    ASSERT_OK(SignRequest(request, credentials, params)) << c.name;
    // Read after SignRequest, which adds its result to the request's headers.
    ours.push_back(*request.headers.Get("Authorization"));

    nlohmann::json headers = nlohmann::json::object();
    // Built from the case and not from request.headers, which by now also holds User-Agent and
    // what SignRequest added. The script has to derive the signing headers itself.
    for (const auto& [name, value] : c.headers) {
      std::string lower = name;
      // The cast is needed because std::tolower is undefined for negative values other than EOF.
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      // A new name starts as null, and push_back turns it into an array. X-Amz-Meta-Tag and
      // x-amz-meta-tag thus end up under one name as ["one", "two   three"], in the order they
      // were added.
      headers[lower].push_back(value);
    }
    // Host, path and query come from our parsed URL, so both signers start from the same split and
    // a difference points to the signing.
    nlohmann::json description = {
        {"method", c.method},
        {"host", request.url.Authority()},
        {"path", request.url.path},
        {"query", request.url.query},
        {"headers", headers},
        {"body", Base64(c.body)},
        {"service", c.service},
        {"region", c.region},
        {"accessKeyId", credentials.access_key_id},
        {"secretAccessKey", credentials.secret_access_key},
        {"time", c.time},
    };
    // Left out when empty, so the script signs without a session token, as our side does.
    if (*c.token) description["sessionToken"] = c.token;
    batch.push_back(description);
  }

  testing::ProcessOptions options;
  options.stdin_data = batch.dump();
  auto result = testing::RunProcess({"node", script.string()}, options);
  // Shows the script's stderr on failure, which tells a crash in node apart from a signature
  // mismatch.
  ASSERT_EQ(result.exit_code, 0) << result.err;
  nlohmann::json answers = nlohmann::json::parse(result.out);
  // Checked before the loop, which indexes both lists by case.
  ASSERT_EQ(answers.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Compares the whole header, so the credential scope and the signed header list must agree as
    // well as the signature. A signature alone does not show what differs, so the other signer's
    // canonical request is printed.
    EXPECT_EQ(ours[i], answers[i]["authorization"].get<std::string>())
        << cases[i].name << "\nJavaScript canonical request:\n"
        << answers[i]["canonicalRequest"].get<std::string>();
  }
}

}  // namespace
}  // namespace brimhaven::aws::auth
