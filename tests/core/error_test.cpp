#include "core/error.h"

#include <gtest/gtest.h>

#include "core/result.h"

namespace brimhaven {
namespace {

TEST(ErrorTest, DefaultIsSuccess) {
  Error e;
  EXPECT_TRUE(e.ok());
  EXPECT_EQ(e.message(), "");
  EXPECT_EQ(e, Error());
}

TEST(ErrorTest, IdentityIsTheSentinelNotTheText) {
  static const Error sentinel = Error::New("secret does not exist");
  Error copy = sentinel;
  EXPECT_EQ(copy, sentinel);
  EXPECT_TRUE(copy.Is(sentinel));
  EXPECT_NE(Error::New("secret does not exist"), sentinel);
}

TEST(ErrorTest, AWSServiceErrorCarriesItsDetails) {
  Error e = Error::AWSService("NoSuchKey", "The specified key does not exist.", 404, "req-1");
  EXPECT_TRUE(e.IsAWSService());
  EXPECT_EQ(e.code(), "NoSuchKey");
  EXPECT_EQ(e.http_status(), 404);
  EXPECT_EQ(e.request_id(), "req-1");
  EXPECT_EQ(e.message(),
            "NoSuchKey: The specified key does not exist.\n\tstatus code: 404, request id: req-1");
}

TEST(ErrorTest, Kinds) {
  EXPECT_TRUE(Error::Network("connection refused").IsNetwork());
  EXPECT_TRUE(Error::Network("timeout", true).is_timeout());
  EXPECT_EQ(Error::Canceled().message(), "context canceled");
  EXPECT_EQ(Error::HTTP(502, "bad gateway").http_status(), 502);
}

TEST(ErrorTest, TypedErrorsAreToldApartByTypeNotText) {
  static const ErrorType kRejected{"test.Rejected"};
  static const ErrorType kOther{"test.Other"};
  Error e = Error::Typed(kRejected, "bad input");
  EXPECT_EQ(e.message(), "bad input");
  EXPECT_EQ(e.kind(), ErrorKind::kGeneric);
  EXPECT_TRUE(e.HasType(kRejected));
  EXPECT_FALSE(e.HasType(kOther));
  Error copy = e;
  EXPECT_TRUE(copy.HasType(kRejected));
  EXPECT_FALSE(Error::New("bad input").HasType(kRejected));
  EXPECT_EQ(Error::New("bad input").type(), nullptr);
  EXPECT_EQ(Error().type(), nullptr);
}

TEST(ResultTest, HoldsValueOrError) {
  Result<int> good = 7;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  Result<int> bad = Error::New("nope");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "nope");
}

}  // namespace
}  // namespace brimhaven
