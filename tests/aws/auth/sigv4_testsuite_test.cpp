// AWS's SigV4 test suite: every case is signed and checked at each stage (canonical request,
// string to sign, Authorization).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "aws/auth/sigv4.h"
#include "tests/support/test_util.h"

namespace brimhaven::aws::auth {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileOrDie;

const std::chrono::system_clock::time_point kSigningTime =
    std::chrono::system_clock::from_time_t(1440938160);  // 20150830T123600Z

// Parses a .req file: request line, "Name:value" headers (indented lines continue the previous
// value), a blank line, the body. The target may contain spaces and raw UTF-8.
http::Request ParseReq(const std::string& text) {
  // The parser works in two passes: it collects the fields in order, then adds them to the request
  // once no continuation line can still extend a value.
  http::Request request;
  std::size_t pos = text.find('\n');
  std::string request_line = text.substr(0, pos);
  request.method = request_line.substr(0, request_line.find(' '));
  // The target lies between the first and the last space, so its own spaces survive. For "GET /a b
  // HTTP/1.1" the method has 3 characters and the last space is at 8, which gives 8 - 3 - 1 = 4
  // characters from index 4: "/a b".
  std::string target = request_line.substr(request.method.size() + 1,
                                           request_line.rfind(' ') - request.method.size() - 1);
  auto question = target.find('?');
  request.url.scheme = "https";
  request.url.path = target.substr(0, question);
  if (question != std::string::npos) request.url.query = target.substr(question + 1);

  std::vector<std::pair<std::string, std::string>> fields;
  // Here pos is the newline that ended the previous line. A file that stops after its headers,
  // with or without a final newline, ends the loop and leaves the body empty.
  while (pos != std::string::npos && pos + 1 < text.size()) {
    std::size_t start = pos + 1;
    pos = text.find('\n', start);
    std::string line = text.substr(start, pos == std::string::npos ? pos : pos - start);
    if (line.empty()) {
      if (pos != std::string::npos) request.body = text.substr(pos + 1);
      break;
    }
    if ((line[0] == ' ' || line[0] == '\t') && !fields.empty()) {
      // The newline and the indentation stay in the value, so the signer receives it unnormalized
      // and the .creq comparison covers the folding.
      fields.back().second += "\n" + line;
      continue;
    }
    auto colon = line.find(':');
    fields.emplace_back(line.substr(0, colon), line.substr(colon + 1));
  }
  for (const auto& [name, value] : fields) {
    request.headers.Add(name, value);
    // The request line holds only a path and a query, so the URL's host has to come from this
    // header.
    if (http::EqualsIgnoreCase(name, "Host")) request.url.host = value;
  }
  return request;
}

// A session token that the canonical request signs but the raw request lacks is the signer's
// to add.
std::string TokenToAdd(const http::Request& request, const std::string& creq) {
  if (request.headers.Has("X-Amz-Security-Token")) return "";
  // The leading newline and the trailing colon tie the match to a header line; the list of signed
  // header names also contains this name, but without a colon.
  const std::string prefix = "\nx-amz-security-token:";
  auto at = creq.find(prefix);
  if (at == std::string::npos) return "";
  at += prefix.size();
  return creq.substr(at, creq.find('\n', at) - at);
}

TEST(SigV4TestSuite, EveryCaseAtEveryStage) {
  auto testdata = testing::SharedTestdataDir();
  if (!testdata || !fs::is_directory(*testdata / "aws-sigv4-testsuite")) {
    GTEST_SKIP() << "../shared/testdata/aws-sigv4-testsuite is absent";
  }
  int cases = 0;
  for (const auto& entry : fs::recursive_directory_iterator(*testdata / "aws-sigv4-testsuite")) {
    if (entry.path().extension() != ".req") continue;
    fs::path base = entry.path();
    base.replace_extension();
    std::string name = base.filename().string();
    SCOPED_TRACE(name);
    http::Request request = ParseReq(ReadFileOrDie(entry.path()));
    std::string creq = ReadFileOrDie(base.string() + ".creq");

    Credentials credentials;
    credentials.access_key_id = "AKIDEXAMPLE";
    credentials.secret_access_key = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
    credentials.session_token = TokenToAdd(request, creq);
    if (request.headers.Has("X-Amz-Security-Token")) {
      credentials.session_token = *request.headers.Get("X-Amz-Security-Token");
    }
    SigningParams params;
    params.region = "us-east-1";
    params.service = "service";
    params.time = kSigningTime;

    // Signing changes the request, and the stages are then computed from the signed request. They
    // must still match the files, so the headers added by signing must not alter the result.
    ASSERT_OK(SignRequest(request, credentials, params));
    SigningStages stages = ComputeSignature(request, credentials, params);
    EXPECT_EQ(stages.canonical_request, creq);
    EXPECT_EQ(stages.string_to_sign, ReadFileOrDie(base.string() + ".sts"));
    EXPECT_EQ(stages.authorization, ReadFileOrDie(base.string() + ".authz"));
    EXPECT_EQ(request.headers.Get("Authorization"), stages.authorization);
    EXPECT_EQ(request.headers.Get("X-Amz-Date"), "20150830T123600Z");
    ++cases;
  }
  // Without a minimum count, an empty or partly copied suite would pass without checking much.
  EXPECT_GE(cases, 30);
}

}  // namespace
}  // namespace brimhaven::aws::auth
