/*
 * Pins down how errors are compared, described and wrapped, and how a Result carries either a
 * value or an error. Equality follows the identity of the error that was made, not its text, so
 * sentinels can be recognised after copying. Wrapping gives a new identity and text but passes the
 * cause's details through, and the cause stays reachable. Reading a value out of a failed Result
 * ends the process, so callers must check ok() first.
 */
#include "core/error.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/format.h"
#include "core/result.h"

namespace brimhaven {
namespace {

TEST(ErrorTest, DefaultIsSuccess) {
  Error e;
  EXPECT_TRUE(e.ok());
  EXPECT_EQ(e.message(), "");
  // Two successes made separately are equal, unlike two failures made separately with the same
  // text.
  EXPECT_EQ(e, Error());
}

// Copies share the identity of the error they were copied from, while a second New() with the same
// words is a different error. A sentinel must therefore be made once and shared, which is why it
// is static here.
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
  // The message is assembled from the parts: code, colon, service message, then a second line
  // starting with a tab that holds the status and request id.
  EXPECT_EQ(e.message(),
            "NoSuchKey: The specified key does not exist.\n\tstatus code: 404, request id: req-1");
}

TEST(ErrorTest, Kinds) {
  EXPECT_TRUE(Error::Network("connection refused").IsNetwork());
  EXPECT_TRUE(Error::Network("timeout", true).is_timeout());
  EXPECT_EQ(Error::Canceled().message(), "context canceled");
  EXPECT_EQ(Error::HTTP(502, "bad gateway").http_status(), 502);
}

// A type is a tag beside the kind: a typed error still reports kGeneric, so kind() alone cannot
// tell it apart. type() gives a pointer, nullptr when there is no tag, and the static tags outlive
// the errors made from them.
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

TEST(ErrorTest, WrapChangesOnlyTheText) {
  static const ErrorType kRejected{"test.Rejected"};
  // Serves both the table and the double wrap below, as it fills the code, service message, status
  // and request id at once.
  const Error throttled = Error::AWSService("ThrottlingException", "Rate exceeded", 400, "req-1");
  const struct {
    Error cause;
  } cases[] = {
      {throttled},
      {Error::Network("read timed out", /*timeout=*/true)},
      {Error::HTTP(502, "bad gateway")},
      {Error::Canceled()},
      {Error::Typed(kRejected, "bad input")},
      {Error::New("plain")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cause.message());
    Error wrapped = Error::Wrap(c.cause, "prefix: " + c.cause.message());
    EXPECT_EQ(wrapped.message(), "prefix: " + c.cause.message());
    EXPECT_EQ(wrapped.kind(), c.cause.kind());
    EXPECT_EQ(wrapped.code(), c.cause.code());
    EXPECT_EQ(wrapped.service_message(), c.cause.service_message());
    EXPECT_EQ(wrapped.http_status(), c.cause.http_status());
    EXPECT_EQ(wrapped.request_id(), c.cause.request_id());
    EXPECT_EQ(wrapped.is_timeout(), c.cause.is_timeout());
    EXPECT_EQ(wrapped.type(), c.cause.type());
    // As equality goes by identity, this shows that cause() returns the very error that was
    // wrapped, not one rebuilt from its text.
    EXPECT_EQ(wrapped.cause(), c.cause);
    // A wrap is a new value: it is not the sentinel it wraps, and the cause keeps its text.
    EXPECT_FALSE(wrapped.Is(c.cause));
    EXPECT_NE(c.cause.message(), wrapped.message());
  }

  // Wrapped twice, the details are still the first cause's; cause() walks one step.
  Error twice = Wrapf(Error::Wrap(throttled, "inner"), "Error writing to %s: %s", "t", "inner");
  EXPECT_EQ(twice.message(), "Error writing to t: inner");
  // The code comes through two layers: Wrapf takes it from the inner wrap, which took it from
  // `throttled`.
  EXPECT_EQ(twice.code(), "ThrottlingException");
  EXPECT_EQ(twice.cause().message(), "inner");
  EXPECT_EQ(twice.cause().cause(), throttled);

  // Wrapping success still fails, as a plain error.
  Error fromOk = Error::Wrap(Error(), "lost cause");
  EXPECT_FALSE(fromOk.ok());
  EXPECT_EQ(fromOk.kind(), ErrorKind::kGeneric);
  EXPECT_EQ(fromOk.message(), "lost cause");
  // A successful cause is indistinguishable here from having none: both give an ok() error, so a
  // walk along cause() can stop at the first ok() one.
  EXPECT_TRUE(fromOk.cause().ok());
  EXPECT_TRUE(Error::New("x").cause().ok());
}

TEST(ResultTest, HoldsValueOrError) {
  Result<int> good = 7;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  Result<int> bad = Error::New("nope");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "nope");
}

// A Result built from a success would otherwise claim ok() without holding a value.
TEST(ResultTest, BuiltFromASuccessIsAFailure) {
  // The conversion from Error cannot refuse at compile time, so a success is replaced by a failure
  // that has an error to report.
  Result<int> odd = Error();
  EXPECT_FALSE(odd.ok());
  EXPECT_FALSE(odd.error().ok());
}

// Reading the value of a failed Result stops the process with the error's text, whatever the
// build type, instead of handing out an empty value.
TEST(ResultDeathTest, TheValueOfAFailureEndsTheProcessWithItsError) {
  // A pointer type is held so that operator-> can be exercised as well, through get().
  Result<std::shared_ptr<int>> failed = Error::New("secret table unreachable");
  const char* kMessage = "brimhaven: value of a failed Result: secret table unreachable";
  // EXPECT_DEATH runs its statement in a child process and matches the text as a regular
  // expression against the child's stderr. The parent's `failed` stays intact, so the move in the
  // last check does not disturb anything here.
  EXPECT_DEATH((void)*failed, kMessage);
  EXPECT_DEATH((void)failed.value(), kMessage);
  EXPECT_DEATH((void)failed->get(), kMessage);
  EXPECT_DEATH((void)std::move(failed).value(), kMessage);
}

}  // namespace
}  // namespace brimhaven
