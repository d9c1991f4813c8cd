/*
 * Checks how the text of a duration flag becomes milliseconds, and how Options become the settings
 * for listening. The first test feeds ParseFlagDuration directly; the second changes one Options
 * object step by step through ReadListeningFlags, from unset to valid to refused.
 */
#include "cmd/common/listening_flags.h"

#include <gtest/gtest.h>

namespace brimhaven::cli {
namespace {

using std::chrono::milliseconds;

TEST(ListeningFlagsTest, DurationsTakeUnitsAndRefuseEverythingElse) {
  // Zero is the one number accepted without a unit. Parts add up: 2h0m5s is 7200 + 5 seconds, or
  // 7205000 ms.
  static const struct {
    const char* text;
    std::optional<milliseconds> parsed;
  } cases[] = {
      {"0", milliseconds(0)},
      {"15m", milliseconds(15 * 60 * 1000)},
      {"90s", milliseconds(90 * 1000)},
      {"1h30m", milliseconds(90 * 60 * 1000)},
      {"500ms", milliseconds(500)},
      {"2h0m5s", milliseconds((2 * 3600 + 5) * 1000)},
      {"", std::nullopt},
      {"15", std::nullopt},
      {"-5m", std::nullopt},
      {"1.5h", std::nullopt},
      {"5 m", std::nullopt},
      {"m", std::nullopt},
      {"5d", std::nullopt},
      {"99999999999999999999h", std::nullopt},
      {"1000000h", std::nullopt},  // past a hundred years
  };
  for (const auto& c : cases) {
    auto got = ParseFlagDuration(c.text);
    ASSERT_EQ(got.has_value(), c.parsed.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(*got, *c.parsed) << c.text;
    }
  }
}

TEST(ListeningFlagsTest, TheSettingsTheManagerGets) {
  Options options;
  auto unset = ReadListeningFlags(options);
  ASSERT_TRUE(unset.ok());
  EXPECT_EQ(unset->waitTimeSeconds, 0) << "programs without the flags keep the library's";
  EXPECT_EQ(unset->maxAge.count(), 0);

  options.pollWait = 20;
  options.maxAge = "15m";
  auto set = ReadListeningFlags(options);
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(set->waitTimeSeconds, 20);
  EXPECT_EQ(set->maxAge, std::chrono::minutes(15));

  // maxAge is still the valid "15m", so only the wait can be refused here; below, the wait goes
  // back into range before maxAge is spoiled.
  options.pollWait = 21;
  EXPECT_EQ(ReadListeningFlags(options).error().message(),
            "--poll-wait must be 1 to 20 seconds, not 21");
  options.pollWait = 1;
  options.maxAge = "soon";
  EXPECT_EQ(ReadListeningFlags(options).error().message(),
            "--max-age takes a duration such as 90s, 15m or 1h (0: never), not \"soon\"");
}

}  // namespace
}  // namespace brimhaven::cli
