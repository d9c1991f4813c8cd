#include <gtest/gtest.h>

#include <cstdio>

#include "logging/noop_logger.h"
#include "logging/stream_logger.h"

namespace brimhaven::logging {
namespace {

std::string Captured(std::FILE* f) {
  std::rewind(f);
  std::string out;
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  return out;
}

TEST(LoggerTest, NoopFatalAndPanicReturn) {
  NoopLogger logger;
  logger.Fatal({"x"});
  logger.Fatalf("%s", {"x"});
  logger.Panicln({"x"});
  SUCCEED();
}

TEST(LoggerTest, StreamLoggerFiltersByLevelAndFormats) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  StreamLogger logger(Level::kInfo, f);
  logger.Debugf("hidden %s", {"x"});
  logger.Infof("manager: switching to use proxy http client for %v", {std::chrono::minutes(5)});
  logger.Warnln({"a", 1, "b"});
  logger.Error({"x", 1, 2, "y"});
  EXPECT_EQ(Captured(f),
            "INFO manager: switching to use proxy http client for 5m0s\n"
            "WARNING a 1 b\n"
            "ERROR x1 2y\n");
  std::fclose(f);
}

TEST(LoggerTest, ProcessLoggerFatalEndsWithStatusOneAndDatedLine) {
  EXPECT_EXIT(ProcessLogger::Fatalf("cannot load %s", {"env"}), ::testing::ExitedWithCode(1),
              "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} cannot load env");
}

}  // namespace
}  // namespace brimhaven::logging
