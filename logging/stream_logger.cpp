#include "logging/stream_logger.h"

#include <cstdlib>
#include <ctime>

namespace brimhaven::logging {

namespace {
const char* LevelName(Level level) {
  switch (level) {
    case Level::kDebug: return "DEBUG";
    case Level::kInfo: return "INFO";
    case Level::kWarning: return "WARNING";
    case Level::kError: return "ERROR";
  }
  return "INFO";
}

void WriteLine(std::FILE* stream, const std::string& line) {
  std::string text = line;
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// Ends the process without running static destructors: background threads may still be running
// and must not see their objects destroyed under them.
[[noreturn]] void ExitNow(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}
}  // namespace

StreamLogger::StreamLogger(Level threshold, std::FILE* stream)
    : threshold_(threshold), stream_(stream) {}

void StreamLogger::Write(Level level, const std::string& text) {
  if (level < threshold_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  WriteLine(stream_, std::string(LevelName(level)) + " " + text);
}

void StreamLogger::Exit() { ExitNow(1); }
void StreamLogger::Abort() {
  std::fflush(stream_);
  std::abort();
}

void StreamLogger::Debug(Values v) { Write(Level::kDebug, JoinPrint(v)); }
void StreamLogger::Debugf(std::string_view f, Values v) { Write(Level::kDebug, Format(f, v)); }
void StreamLogger::Debugln(Values v) { Write(Level::kDebug, JoinPrintln(v)); }
void StreamLogger::Error(Values v) { Write(Level::kError, JoinPrint(v)); }
void StreamLogger::Errorf(std::string_view f, Values v) { Write(Level::kError, Format(f, v)); }
void StreamLogger::Errorln(Values v) { Write(Level::kError, JoinPrintln(v)); }
void StreamLogger::Fatal(Values v) {
  Write(Level::kError, JoinPrint(v));
  Exit();
}
void StreamLogger::Fatalf(std::string_view f, Values v) {
  Write(Level::kError, Format(f, v));
  Exit();
}
void StreamLogger::Fatalln(Values v) {
  Write(Level::kError, JoinPrintln(v));
  Exit();
}
void StreamLogger::Info(Values v) { Write(Level::kInfo, JoinPrint(v)); }
void StreamLogger::Infof(std::string_view f, Values v) { Write(Level::kInfo, Format(f, v)); }
void StreamLogger::Infoln(Values v) { Write(Level::kInfo, JoinPrintln(v)); }
void StreamLogger::Panic(Values v) {
  Write(Level::kError, JoinPrint(v));
  Abort();
}
void StreamLogger::Panicf(std::string_view f, Values v) {
  Write(Level::kError, Format(f, v));
  Abort();
}
void StreamLogger::Panicln(Values v) {
  Write(Level::kError, JoinPrintln(v));
  Abort();
}
void StreamLogger::Print(Values v) { Write(Level::kInfo, JoinPrint(v)); }
void StreamLogger::Printf(std::string_view f, Values v) { Write(Level::kInfo, Format(f, v)); }
void StreamLogger::Println(Values v) { Write(Level::kInfo, JoinPrintln(v)); }
void StreamLogger::Warn(Values v) { Write(Level::kWarning, JoinPrint(v)); }
void StreamLogger::Warnf(std::string_view f, Values v) { Write(Level::kWarning, Format(f, v)); }
void StreamLogger::Warnln(Values v) { Write(Level::kWarning, JoinPrintln(v)); }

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
