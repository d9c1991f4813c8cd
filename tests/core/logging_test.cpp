/*
 * Checks level filtering, text building and the fatal and panic endings of the loggers. Stream
 * output goes to a temporary file and is read back, while a capturing logger shows that the base
 * class operations all end up in Log. Endings that would kill the test run in death tests, which
 * execute the statement in a child process.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "logging/noop_logger.h"
#include "logging/stream_logger.h"

namespace brimhaven::logging {
namespace {

// The logger leaves the file position after its last line, so it is rewound first. Reading goes on
// in pieces of up to 256 bytes until fread returns 0, so longer output comes back whole.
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
  // Getting here is the actual check: a call that ended the process would never reach this line.
  SUCCEED();
}

TEST(LoggerTest, StreamLoggerFiltersByLevelAndFormats) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  StreamLogger logger(Level::kInfo, f);
  // Debug lies below the logger's kInfo level, so the expected output has no line for it.
  logger.Debugf("hidden %s", {"x"});
  logger.Infof("manager: switching to use proxy http client for %v", {std::chrono::minutes(5)});
  logger.Warnln({"a", 1, "b"});
  // Without the ln form, a space goes only between neighbours that are both not strings: "x", 1,
  // 2, "y" becomes "x1 2y". Warnln above spaces every pair.
  logger.Error({"x", 1, 2, "y"});
  EXPECT_EQ(Captured(f),
            "INFO manager: switching to use proxy http client for 5m0s\n"
            "WARNING a 1 b\n"
            "ERROR x1 2y\n");
  std::fclose(f);
}

// A logger written by overriding Log alone (and the two hooks).
class CapturingLogger final : public Logger {
 public:
  void Log(Level level, std::string_view text) override {
    // The view is copied because the lines are read only after all the calls have returned.
    lines.emplace_back(level, std::string(text));
  }
  std::vector<std::pair<Level, std::string>> lines;
  int fatals = 0;
  int panics = 0;

 protected:
  // The hooks count and return, so the Fatal and Panic rows come back and the table can run to its
  // end.
  void OnFatal() override { ++fatals; }
  void OnPanic() override { ++panics; }
};

TEST(LoggerTest, EveryOperationReachesLogWithItsLevelAndText) {
  struct Case {
    std::function<void(Logger&)> call;
    Level level;
    const char* text;
  };
  // Print operations are expected at kInfo, and both Fatal and Panic at kError; the level alone
  // does not tell those two from Error, only the hooks do.
  const std::vector<Case> cases = {
      {[](Logger& l) {
         l.Debug({"a", 1, 2});
       },
       Level::kDebug, "a1 2"},
      {[](Logger& l) {
         l.Debugf("%d-%s", {1, "x"});
       },
       Level::kDebug, "1-x"},
      {[](Logger& l) {
         l.Debugln({"a", 1});
       },
       Level::kDebug, "a 1"},
      {[](Logger& l) { l.Info({"i"}); }, Level::kInfo, "i"},
      {[](Logger& l) { l.Infof("%q", {"i"}); }, Level::kInfo, "\"i\""},
      {[](Logger& l) {
         l.Infoln({"i", "j"});
       },
       Level::kInfo, "i j"},
      {[](Logger& l) {
         l.Print({1, 2});
       },
       Level::kInfo, "1 2"},
      {[](Logger& l) { l.Printf("p"); }, Level::kInfo, "p"},
      {[](Logger& l) {
         l.Println({"p", "q"});
       },
       Level::kInfo, "p q"},
      {[](Logger& l) {
         l.Warn({"w", "v"});
       },
       Level::kWarning, "wv"},
      {[](Logger& l) { l.Warnf("%d%%", {5}); }, Level::kWarning, "5%"},
      {[](Logger& l) { l.Warnln({"w"}); }, Level::kWarning, "w"},
      {[](Logger& l) { l.Error({"e"}); }, Level::kError, "e"},
      {[](Logger& l) { l.Errorf("e%s", {"f"}); }, Level::kError, "ef"},
      {[](Logger& l) {
         l.Errorln({"e", "f"});
       },
       Level::kError, "e f"},
      {[](Logger& l) { l.Fatal({"f"}); }, Level::kError, "f"},
      {[](Logger& l) { l.Fatalf("f%d", {1}); }, Level::kError, "f1"},
      {[](Logger& l) {
         l.Fatalln({"f", 1});
       },
       Level::kError, "f 1"},
      {[](Logger& l) { l.Panic({"p"}); }, Level::kError, "p"},
      {[](Logger& l) { l.Panicf("p%d", {2}); }, Level::kError, "p2"},
      {[](Logger& l) {
         l.Panicln({"p", 2});
       },
       Level::kError, "p 2"},
  };
  CapturingLogger logger;
  for (const auto& c : cases) c.call(logger);
  // One line per call is required before the loop below, which indexes both vectors with the same
  // i.
  ASSERT_EQ(logger.lines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(logger.lines[i].first, cases[i].level) << i;
    EXPECT_EQ(logger.lines[i].second, cases[i].text) << i;
  }
  // The plain, f and ln forms each call their hook once, which makes three of each kind.
  EXPECT_EQ(logger.fatals, 3);
  EXPECT_EQ(logger.panics, 3);
}

// The pattern is matched against the child's stderr, so a StreamLogger built without arguments has
// to write there and let errors through.
TEST(LoggerTest, StreamLoggerFatalExitsWithStatusOneAndPanicAborts) {
  EXPECT_EXIT(StreamLogger().Fatalf("cannot go on: %s", {"x"}), ::testing::ExitedWithCode(1),
              "ERROR cannot go on: x");
  EXPECT_DEATH(StreamLogger().Panicln({"broken", 1}), "ERROR broken 1");
}

// The pattern starts at the date and has no level word between time and text, unlike the stream
// logger's lines.
TEST(LoggerTest, ProcessLoggerFatalEndsWithStatusOneAndDatedLine) {
  EXPECT_EXIT(ProcessLogger::Fatalf("cannot load %s", {"env"}), ::testing::ExitedWithCode(1),
              "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} cannot load env");
}

}  // namespace
}  // namespace brimhaven::logging
