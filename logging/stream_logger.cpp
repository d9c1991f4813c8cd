/*
 * Writes log lines to stdio streams and ends the process after a fatal one. StreamLogger filters
 * by level and writes under its mutex, while ProcessLogger keeps no state and puts the date in
 * front. Both write through WriteLine, and their fatal paths meet in ExitNow.
 */
#include "logging/stream_logger.h"

#include <cstdlib>
#include <ctime>

namespace brimhaven::logging {

namespace {
const char* LevelName(Level level) {
  switch (level) {
    case Level::kDebug:
      return "DEBUG";
    case Level::kInfo:
      return "INFO";
    case Level::kWarning:
      return "WARNING";
    case Level::kError:
      return "ERROR";
  }
  return "INFO";
}

void WriteLine(std::FILE* stream, const std::string& line) {
  // Text and newline go out in one fwrite, since ProcessLogger takes no lock that would hold two
  // writes together. A line that already ends in a newline gets no second one.
  std::string text = line;
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// Ends the process without running static destructors: background threads may still be running
// and must not see their objects destroyed under them.
[[noreturn]] void ExitNow(int status) {
  // _Exit need not flush stdio buffers, so pending output could be lost without these calls.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}
}  // namespace

StreamLogger::StreamLogger(Level threshold, std::FILE* stream)
    : threshold_(threshold), stream_(stream) {}

void StreamLogger::Log(Level level, std::string_view text) {
  // Levels compare by number, so a kWarning threshold drops kDebug and kInfo.
  if (level < threshold_) return;
  std::string line = LevelName(level);
  line += ' ';
  line += text;
  std::lock_guard<std::mutex> lock(mutex_);
  WriteLine(stream_, line);
}

void StreamLogger::OnFatal() { ExitNow(1); }

void StreamLogger::OnPanic() {
  // abort need not flush open streams either.
  std::fflush(stream_);
  std::abort();
}

std::string ProcessLogger::DatePrefix() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &local);
  return buf;
}

void ProcessLogger::Printf(std::string_view format, Values values) {
  WriteLine(stderr, DatePrefix() + Format(format, values));
}

void ProcessLogger::Fatalf(std::string_view format, Values values) {
  WriteLine(stderr, DatePrefix() + Format(format, values));
  ExitNow(1);
}

void ProcessLogger::Fatal(Values values) {
  WriteLine(stderr, DatePrefix() + JoinPrint(values));
  ExitNow(1);
}

}  // namespace brimhaven::logging
