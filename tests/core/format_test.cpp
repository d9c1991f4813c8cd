/*
 * Compares the printf-like formatter with exact expected text, covering durations, placeholders,
 * records with named fields and floats. Wrong argument lists are part of the contract: they show
 * up inside the text.
 */
#include "core/format.h"

#include <gtest/gtest.h>

namespace brimhaven {
namespace {

using namespace std::chrono_literals;

TEST(FormatDurationTest, PrintsLikeTheStandardDurationText) {
  // From one second up, the parts after the leading unit are kept even when zero, so 1h gives
  // 1h0m0s. Below a second a single smaller unit is used, so 250ms stays 250ms.
  static const struct {
    std::chrono::nanoseconds d;
    const char* want;
  } cases[] = {
      {0ns, "0s"},      {5min, "5m0s"},      {1h, "1h0m0s"},     {1500ms, "1.5s"},
      {250ms, "250ms"}, {1us, "1\xC2\xB5s"}, {999ns, "999ns"},   {90min + 3s, "1h30m3s"},
      {-2s, "-2s"},     {10s, "10s"},        {1001ms, "1.001s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sprintf("%v", c.d), c.want) << c.d.count();
  }
}

TEST(FormatTest, Placeholders) {
  EXPECT_EQ(Sprintf("Error writing to %s: %s", "t_audit", "boom"),
            "Error writing to t_audit: boom");
  // %[1]s goes back to the first argument, so a single "class" fills both places.
  EXPECT_EQ(Sprintf("#%s = :%[1]s", "class"), "#class = :class");
  EXPECT_EQ(Sprintf("%d items, %v", 42, -7), "42 items, -7");
  EXPECT_EQ(Sprintf("switching for %v", std::chrono::minutes(5)), "switching for 5m0s");
  EXPECT_EQ(Sprintf("Version id must be an integer, got %v.", "x1"),
            "Version id must be an integer, got x1.");
  EXPECT_EQ(Sprintf("100%% %s", "done"), "100% done");
  EXPECT_EQ(Sprintf("%v %v", true, 0.25), "true 0.25");
  EXPECT_EQ(Sprintf("%s"), "%!s(MISSING)");
  EXPECT_EQ(Sprintf("%d", "x"), "%!d(string=x)");
  // A surplus argument is appended with its type and value; the int literal is reported as int64.
  EXPECT_EQ(Sprintf("a", 1), "a%!(EXTRA int64=1)");
  EXPECT_EQ(Sprintf("err: %s", Error::New("boom")), "err: boom");
  EXPECT_EQ(Sprintf("%v", Error()), "<nil>");
}

TEST(FormatTest, Records) {
  FormatRecord record{"queue.Config", {{"Environment", "local"}, {"WaitTimeSeconds", 20}}};
  // %v prints values only, %+v adds the field names, and %#v adds the type name and quotes
  // strings.
  EXPECT_EQ(Sprintf("%v", record), "{local 20}");
  EXPECT_EQ(Sprintf("%+v", record), "{Environment:local WaitTimeSeconds:20}");
  EXPECT_EQ(Sprintf("%#v", record), "queue.Config{Environment:\"local\", WaitTimeSeconds:20}");
}

TEST(FormatFloatTest, ShortestRoundTrip) {
  EXPECT_EQ(FormatFloat(3), "3");
  EXPECT_EQ(FormatFloat(0.1), "0.1");
  // Very large and very small values switch to an exponent of at least two digits, hence 1e-05.
  EXPECT_EQ(FormatFloat(1e21), "1e+21");
  EXPECT_EQ(FormatFloat(0.00001), "1e-05");
  EXPECT_EQ(FormatFloat(123456.789), "123456.789");
}

}  // namespace
}  // namespace brimhaven
