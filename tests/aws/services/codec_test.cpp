/*
 * Checks the wire forms that the AWS codecs write and read: S3 addressing, base64, timestamps,
 * DynamoDB attribute values, CloudWatch form parameters, and KMS and STS answers. Encoders are
 * compared with literal expected output, while decoders are fed bodies built in memory, malformed
 * ones included. Most failures come back as a result whose ok() is false and whose message is
 * often pinned too; decoding a DynamoDB map throws protocol::DecodeError instead. Nothing is sent
 * over a network.
 */
#include <gtest/gtest.h>

#include "aws/protocol/timestamps.h"
#include "aws/services/cloudwatch/codec.h"
#include "aws/services/dynamodb/attribute_codec.h"
#include "aws/services/kms/codec.h"
#include "aws/services/s3/codec.h"
#include "aws/services/sts/codec.h"
#include "core/base64.h"
#include "tests/support/test_util.h"

namespace brimhaven::aws {
namespace {

using protocol::Json;

// The bucket moves into the host name only when the endpoint is not configured and the name works
// as a single DNS label. Names with dots, capitals or underscores, or shaped like an IP address,
// go into the path. A dotted name would also fail TLS checks, because a wildcard certificate
// covers just one label.
TEST(S3Addressing, VirtualHostedOnAwsPathStyleOtherwise) {
  struct Case {
    std::string endpoint;
    bool configured;
    std::string bucket, key, want;
  } cases[] = {
      {"https://s3.us-west-2.amazonaws.com", false, "qzt-brimhaven", "brimhaven-configs/local.json",
       "https://qzt-brimhaven.s3.us-west-2.amazonaws.com/brimhaven-configs/local.json"},
      {"https://s3.us-west-2.amazonaws.com", false, "my.dotted.bucket", "k",
       "https://s3.us-west-2.amazonaws.com/my.dotted.bucket/k"},
      {"https://s3.us-west-2.amazonaws.com", false, "Upper_Case", "k",
       "https://s3.us-west-2.amazonaws.com/Upper_Case/k"},
      {"https://s3.us-west-2.amazonaws.com", false, "192.168.1.1", "k",
       "https://s3.us-west-2.amazonaws.com/192.168.1.1/k"},
      {"http://127.0.0.1:4566", true, "qzt-brimhaven", "brimhaven-configs/../x.json",
       "http://127.0.0.1:4566/qzt-brimhaven/brimhaven-configs/../x.json"},
      {"http://proxy.local/s3/", true, "b", "a b/c+d?e#f%g/é",
       "http://proxy.local/s3/b/a%20b/c%2Bd%3Fe%23f%25g/%C3%A9"},
      {"https://s3.us-west-2.amazonaws.com", false, "b-1", "//double//slash/./dot",
       "https://b-1.s3.us-west-2.amazonaws.com///double//slash/./dot"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bucket + " " + c.key);
    // Building the URL takes two steps: the encoder handles the key, then AddressBucket combines
    // it with the endpoint and places the bucket. Only after both can the URL be compared.
    auto request = s3::EncodeGetObject({.Bucket = c.bucket, .Key = c.key});
    ASSERT_OK(request);
    endpoints::Endpoint e{.url = c.endpoint, .configured = c.configured};
    ASSERT_OK(s3::AddressBucket(*request, e, c.bucket));
    // An S3 key is an opaque string, so "..", "." and repeated slashes must survive; normalizing
    // them would name another object. A key starting with "//" therefore gives three slashes after
    // the host. Reserved characters and UTF-8 bytes are percent-encoded, but slashes are not, and
    // the trailing slash of a base path such as /s3/ is not doubled.
    EXPECT_EQ(request->url.ToString(), c.want);
  }
}

TEST(S3Addressing, GetObjectHeadersAndRequiredMembers) {
  s3::GetObjectInput in{.Bucket = "b", .Key = "k", .VersionId = "v 1", .Range = "bytes=0-9"};
  in.IfModifiedSince = Timestamp(std::chrono::seconds(1422172800));
  auto request = s3::EncodeGetObject(in);
  ASSERT_OK(request);
  EXPECT_EQ(request->method, "GET");
  // A space becomes %20, not a plus sign.
  EXPECT_EQ(request->url.query, "versionId=v%201");
  EXPECT_EQ(request->headers.Get("Range"), "bytes=0-9");
  EXPECT_EQ(request->headers.Get("If-Modified-Since"), "Sun, 25 Jan 2015 08:00:00 GMT");
  // A missing Key is reported by the encoder itself, before any addressing takes place.
  EXPECT_EQ(s3::EncodeGetObject({.Bucket = "b"}).error().message(),
            "s3 GetObject: missing required parameter Key");
}

TEST(Base64, RoundTripsAndRejectsGarbage) {
  // Lengths 0 to 6 cover each padding case. The last text needs its explicit length, since a NUL
  // would otherwise end it at once.
  for (std::string text : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar",
                                                   std::string("\0\xff", 2)}) {
    auto decoded = Base64Decode(Base64Encode(text), Base64Mode::kWire);
    ASSERT_OK(decoded);
    EXPECT_EQ(BlobToString(*decoded), text);
  }
  EXPECT_EQ(Base64Encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(BlobToString(*Base64Decode("Zm9vYg", Base64Mode::kWire)), "foob");  // padding optional
  // The position in the message counts from zero: "Zm9v" fills bytes 0 to 3, so the bad character
  // is byte 4.
  EXPECT_EQ(Base64Decode("Zm9v!mFy", Base64Mode::kWire).error().message(),
            "invalid base64 at byte 4");
  // After one full group of four, a lone character carries only 6 bits, which is less than a byte.
  EXPECT_FALSE(Base64Decode("Zm9vY", Base64Mode::kWire).ok());
  // Data may not follow padding, and below, a group may not hold more padding than it needs.
  EXPECT_FALSE(Base64Decode("Zm=9", Base64Mode::kWire).ok());
  EXPECT_FALSE(Base64Decode("Zg===", Base64Mode::kWire).ok());
}

TEST(Timestamps, FormatsAndParsesEachWireForm) {
  Timestamp t(std::chrono::milliseconds(1422172800123));
  EXPECT_EQ(protocol::FormatISO8601(t), "2015-01-25T08:00:00.123Z");
  // The fraction is written only when there is one; the HTTP date form has no place for it and
  // drops the milliseconds.
  EXPECT_EQ(protocol::FormatISO8601(Timestamp(std::chrono::seconds(1422172800))),
            "2015-01-25T08:00:00Z");
  EXPECT_EQ(protocol::FormatEpochSeconds(t), "1422172800.123");
  EXPECT_EQ(protocol::FormatHttpDate(t), "Sun, 25 Jan 2015 08:00:00 GMT");
  // Times before 1970 must round down to the day. One second before the epoch falls on 31 December
  // 1969, while division truncating toward zero would pick 1 January 1970.
  EXPECT_EQ(protocol::FormatISO8601(Timestamp(std::chrono::seconds(-1))), "1969-12-31T23:59:59Z");
  // The year 2000 is a leap year although it is a century, because 400 divides it.
  EXPECT_EQ(protocol::FormatHttpDate(Timestamp(std::chrono::seconds(951782400))),
            "Tue, 29 Feb 2000 00:00:00 GMT");

  EXPECT_EQ(*protocol::ParseISO8601("2015-01-25T08:00:00.123Z"), t);
  // The offset is subtracted to get UTC: 09:00 at +01:00 and 07:30 at -00:30 are both 08:00Z. A
  // lower-case t is accepted as the separator.
  EXPECT_EQ(*protocol::ParseISO8601("2015-01-25T09:00:00.123+01:00"), t);
  EXPECT_EQ(*protocol::ParseISO8601("2015-01-25t07:30:00.123-00:30"), t);
  EXPECT_EQ(*protocol::ParseHttpDate("Sun, 25 Jan 2015 08:00:00 GMT"),
            Timestamp(std::chrono::seconds(1422172800)));
  EXPECT_EQ(*protocol::ParseEpochSeconds("1422172800.123"), t);
  // These fail in turn for being empty, having no time, month 13, 30 February, no zone, and
  // trailing text.
  for (const char* bad : {"", "2015-01-25", "2015-13-01T00:00:00Z", "2015-02-30T00:00:00Z",
                          "2015-01-25T08:00:00", "2015-01-25T08:00:00Zjunk"}) {
    EXPECT_FALSE(protocol::ParseISO8601(bad).ok()) << bad;
  }
  // The number is well formed but exceeds the range of a double.
  EXPECT_FALSE(protocol::ParseEpochSeconds("1e400").ok());
  // Beyond what a system_clock time point holds (found by fuzzing: it overflowed).
  EXPECT_FALSE(protocol::ParseEpochSeconds("-30387283199.5").ok());
  // Where system_clock counts nanoseconds in 64 bits, it spans about 1677 to 2262, so the years
  // 1007 and 9999 must be refused rather than wrap around, while 2200 still fits.
  EXPECT_FALSE(protocol::ParseISO8601("1007-01-01T00:00:00Z").ok());
  EXPECT_FALSE(protocol::ParseHttpDate("Mon, 01 Jan 9999 00:00:00 GMT").ok());
  EXPECT_OK(protocol::ParseISO8601("2200-01-01T00:00:00Z"));
  EXPECT_FALSE(protocol::ParseHttpDate("Sun, 25 Foo 2015 08:00:00 GMT").ok());
}

TEST(AttributeValueCodec, EncodesEveryTypeAndDecodesItBack) {
  using AV = dynamodb::AttributeValue;
  // One value of each type, with NULL and BOOL inside a list inside a map to exercise nesting.
  // Numbers travel as text, so "1.50" keeps its trailing zero.
  dynamodb::AttributeMap item = {
      {"s", AV::S("x")},
      {"n", AV::N("1.50")},
      {"b", AV::B(ToBlob("hi"))},
      {"ss", AV::SS({"a"})},
      {"ns", AV::NS({"1"})},
      {"bs", AV::BS({ToBlob("a")})},
      {"m", AV::M({{"l", AV::L({AV::Null(), AV::Bool(true)})}})},
  };
  Json encoded = dynamodb::EncodeAttributeMap(item);
  EXPECT_EQ(encoded, Json::parse(R"({"s":{"S":"x"},"n":{"N":"1.50"},"b":{"B":"aGk="},
      "ss":{"SS":["a"]},"ns":{"NS":["1"]},"bs":{"BS":["YQ=="]},
      "m":{"M":{"l":{"L":[{"NULL":true},{"BOOL":true}]}}}})"));
  EXPECT_EQ(dynamodb::DecodeAttributeMap(encoded), item);

  dynamodb::AttributeMap copy = item;  // deep copy: changing it leaves the original alone
  copy["m"] = AV::M({});
  EXPECT_NE(copy, item);
  EXPECT_EQ(item.at("m").GetM()->size(), 1u);
}

TEST(AttributeValueCodec, RejectsMalformedValues) {
  // A value must be an object with exactly one known type tag and content of the matching kind.
  // The rows break this with no tag, two tags, an unknown tag, a number as S, a false NULL, bad
  // base64, a set that is no array, a bare string, and an array as the whole map.
  for (const char* bad :
       {R"({"a": {}})", R"({"a": {"S": "x", "N": "1"}})", R"({"a": {"X": 1}})",
        R"({"a": {"S": 1}})", R"({"a": {"NULL": false}})", R"({"a": {"B": "!!"}})",
        R"({"a": {"SS": "x"}})", R"({"a": "S"})", R"([])"}) {
    EXPECT_THROW(dynamodb::DecodeAttributeMap(Json::parse(bad)), protocol::DecodeError) << bad;
  }
  // Builds 100 lists nested around one NULL. The brackets balance and each level is valid by
  // itself, so the depth is what makes the decoder refuse it.
  std::string deep = R"({"a":)";
  for (int i = 0; i < 100; ++i) deep += R"({"L":[)";
  deep += R"({"NULL":true})";
  for (int i = 0; i < 100; ++i) deep += "]}";
  deep += "}";
  EXPECT_THROW(dynamodb::DecodeAttributeMap(Json::parse(deep)), protocol::DecodeError);
}

TEST(CloudWatchEncoding, StatisticSetsDimensionsAndResolution) {
  cloudwatch::MetricDatum d;
  d.MetricName = "secret.get.latency";
  d.Dimensions = {{"SecretName", "a/b"}};
  d.Timestamp = Timestamp(std::chrono::seconds(1422172800));
  // The order is sample count, sum, minimum, maximum: two samples of 1 and 2.5 add up to 3.5.
  d.StatisticValues = cloudwatch::StatisticSet{2, 3.5, 1, 2.5};
  d.Unit = "Milliseconds";
  d.StorageResolution = 1;
  auto params = cloudwatch::EncodePutMetricData({.Namespace = "brimhaven", .MetricData = {d}});
  // Comparing the whole string pins the parameter order as well as the values. List members count
  // from 1, and slashes and colons in values are percent-encoded.
  EXPECT_EQ(params.Encode(),
            "Action=PutMetricData&Version=2010-08-01&Namespace=brimhaven"
            "&MetricData.member.1.MetricName=secret.get.latency"
            "&MetricData.member.1.Dimensions.member.1.Name=SecretName"
            "&MetricData.member.1.Dimensions.member.1.Value=a%2Fb"
            "&MetricData.member.1.Timestamp=2015-01-25T08%3A00%3A00Z"
            "&MetricData.member.1.StatisticValues.SampleCount=2"
            "&MetricData.member.1.StatisticValues.Sum=3.5"
            "&MetricData.member.1.StatisticValues.Minimum=1"
            "&MetricData.member.1.StatisticValues.Maximum=2.5"
            "&MetricData.member.1.Unit=Milliseconds"
            "&MetricData.member.1.StorageResolution=1");
}

TEST(KmsDecoding, PlaintextIsDecodedIntoSecureBytes) {
  http::Response r;
  r.status = 200;
  r.body = R"({"CiphertextBlob":"Y2lwaGVy","Plaintext":"AAECAw==","KeyId":"arn:k"})";
  auto out = kms::DecodeGenerateDataKey(r);
  ASSERT_OK(out);
  // The key material starts with a zero byte, so it has to be handled by length and not as C text.
  EXPECT_EQ(out->Plaintext, (SecureBytes{0, 1, 2, 3}));
  EXPECT_EQ(BlobToString(out->CiphertextBlob), "cipher");
  // Bad base64 inside a well-formed body surfaces as a failed result, not as an exception reaching
  // the caller.
  r.body = R"({"Plaintext":"not base64!"})";
  EXPECT_FALSE(kms::DecodeDecrypt(r).ok());
}

TEST(StsDecoding, CredentialsNeedKeysAndExpiration) {
  http::Response r;
  r.status = 200;
  // The default namespace on the root must not keep elements from being found by their plain
  // names. The request ID sits in ResponseMetadata, next to the result element and not inside it.
  r.body = R"(<AssumeRoleResponse xmlns="https://sts.amazonaws.com/doc/2011-06-15/">
    <AssumeRoleResult><Credentials><AccessKeyId>AK</AccessKeyId>
    <SecretAccessKey>SK</SecretAccessKey><SessionToken>T</SessionToken>
    <Expiration>2015-01-25T08:00:00Z</Expiration></Credentials>
    <AssumedRoleUser><Arn>arn:aws:sts::1:assumed-role/r/s</Arn><AssumedRoleId>ID:s</AssumedRoleId>
    </AssumedRoleUser></AssumeRoleResult>
    <ResponseMetadata><RequestId>rid</RequestId></ResponseMetadata></AssumeRoleResponse>)";
  auto out = sts::DecodeAssumeRole(r);
  ASSERT_OK(out);
  EXPECT_EQ(out->Credentials.AccessKeyId, "AK");
  EXPECT_EQ(out->Credentials.Expiration, Timestamp(std::chrono::seconds(1422172800)));
  EXPECT_EQ(out->AssumedRoleUser.Arn, "arn:aws:sts::1:assumed-role/r/s");
  EXPECT_EQ(out->RequestId, "rid");

  // Status 200 alone does not make an answer usable; without Credentials the decoder returns an
  // error that names what is absent.
  r.body = "<AssumeRoleResponse><AssumeRoleResult/></AssumeRoleResponse>";
  EXPECT_EQ(sts::DecodeAssumeRole(r).error().message(),
            "sts AssumeRole: malformed response (HTTP status 200): no Credentials in the answer");
  // A page from something in between can also arrive with status 200. Checking the root element
  // gives an error that shows what came instead.
  r.body = "<html><body>Service Unavailable</body></html>";
  EXPECT_EQ(sts::DecodeAssumeRole(r).error().message(),
            "sts AssumeRole: malformed response (HTTP status 200): expected "
            "<AssumeRoleResponse>, got <html>");
  // A truncated document, with its elements left open, must fail too.
  r.body = "<AssumeRoleResponse><AssumeRoleResult>";
  EXPECT_FALSE(sts::DecodeAssumeRole(r).ok());
}

}  // namespace
}  // namespace brimhaven::aws
