/*
 * Reads objects through the client from a bucket that the local stack already holds, and checks
 * how keys travel and how failures come back. Several tests ask for keys that do not exist on
 * purpose: a NoSuchKey reply shows that the request was accepted and its key was looked up.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "aws/services/s3/client.h"
#include "tests/integration/aws/services/session_fixture.h"

namespace brimhaven::aws::s3 {
namespace {

using testing::StackSession;
using testing::TheLocalStack;

TEST(S3Integration, GetObjectReadsTheEnvironmentDocument) {
  Client s3(StackSession());
  auto out = s3.GetObject({.Bucket = "qzt-brimhaven", .Key = "brimhaven-configs/local.json"},
                          closer::Background());
  ASSERT_OK(out);
  // With exceptions turned off, a malformed body gives a discarded value instead of a throw. The
  // is_object check then fails and prints the body.
  auto doc = nlohmann::json::parse(BlobToString(out->Body), nullptr, false);
  ASSERT_TRUE(doc.is_object()) << BlobToString(out->Body);
  EXPECT_EQ(doc["environment"], "local");
  EXPECT_EQ(out->ContentLength, static_cast<std::int64_t>(out->Body.size()));
  EXPECT_FALSE(out->ETag.empty());
}

TEST(S3Integration, MissingKeyIsNoSuchKeyWithRequestId) {
  Client s3(StackSession());
  auto out = s3.GetObject({.Bucket = "qzt-brimhaven", .Key = "brimhaven-configs/nope.json"},
                          closer::Background());
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().code(), "NoSuchKey") << out.error().message();
  EXPECT_EQ(out.error().http_status(), 404);
  EXPECT_FALSE(out.error().request_id().empty());
}

TEST(S3Integration, DotSegmentsInKeysReachTheServerUnchanged) {
  // Drops requests recorded earlier, so that the last entry read below belongs to this test.
  TheLocalStack()->ClearRequests();
  Client s3(StackSession());
  // With normalisation this would read brimhaven-configs/local.json; it must name its own key.
  auto out = s3.GetObject({.Bucket = "qzt-brimhaven", .Key = "brimhaven-configs/x/../local.json"},
                          closer::Background());
  // The normalised key does exist, as the first test reads it, so a shortened path would succeed
  // here.
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().code(), "NoSuchKey") << out.error().message();
  auto requests = TheLocalStack()->Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back()["operation"], "GetObject");
  // The recorded parameter shows the key as the stack received it, with both dot segments still in
  // place.
  EXPECT_EQ(requests.back()["params"]["Key"], "brimhaven-configs/x/../local.json")
      << requests.back().dump();
}

TEST(S3Integration, KeysWithReservedCharactersAreSignedAndFound) {
  Client s3(StackSession());
  // The signature covers the encoded path; a mismatch would be SignatureDoesNotMatch.
  auto out = s3.GetObject({.Bucket = "qzt-brimhaven", .Key = "brimhaven-configs/a b+c=d&é.json"},
                          closer::Background());
  ASSERT_FALSE(out.ok());
  // No such object is stored, so this code means the space, plus, equals sign, ampersand and
  // accented letter got past the signature check.
  EXPECT_EQ(out.error().code(), "NoSuchKey") << out.error().message();
}

TEST(S3Integration, MissingBucketIsNoSuchBucket) {
  Client s3(StackSession());
  auto out = s3.GetObject({.Bucket = "no-such-bucket-here", .Key = "k"}, closer::Background());
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().code(), "NoSuchBucket") << out.error().message();
}

}  // namespace
}  // namespace brimhaven::aws::s3
