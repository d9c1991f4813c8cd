#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "logging/logger.h"

namespace brimhaven::logging {

enum class Level { kDebug = 0, kInfo = 1, kWarning = 2, kError = 3 };

// A logger for programs that embed the library: one line per call, "LEVEL message", written to a
// stdio stream (stderr by default) for levels at or above the threshold. Print* writes at info
// level. Fatal* writes at error level and ends the process with status 1; Panic* writes and
// aborts.
class StreamLogger final : public Logger {
 public:
  explicit StreamLogger(Level threshold = Level::kInfo, std::FILE* stream = stderr);

  void Debug(Values values) override;
  void Debugf(std::string_view format, Values values) override;
  void Debugln(Values values) override;
  void Error(Values values) override;
  void Errorf(std::string_view format, Values values) override;
  void Errorln(Values values) override;
  void Fatal(Values values) override;
  void Fatalf(std::string_view format, Values values) override;
  void Fatalln(Values values) override;
  void Info(Values values) override;
  void Infof(std::string_view format, Values values) override;
  void Infoln(Values values) override;
  void Panic(Values values) override;
  void Panicf(std::string_view format, Values values) override;
  void Panicln(Values values) override;
  void Print(Values values) override;
  void Printf(std::string_view format, Values values) override;
  void Println(Values values) override;
  void Warn(Values values) override;
  void Warnf(std::string_view format, Values values) override;
  void Warnln(Values values) override;

 private:
  void Write(Level level, const std::string& text);
  [[noreturn]] void Exit();
  [[noreturn]] void Abort();

  Level threshold_;
  std::FILE* stream_;
  std::mutex mutex_;
};

// The standard process logger: each line starts with the local date and time
// ("2006/01/02 15:04:05 "), goes to stderr, and Fatalf ends the process with status 1.
// Used where a configuration that cannot be loaded ends the program.
class ProcessLogger {
 public:
  static void Printf(std::string_view format, Values values = {});
  [[noreturn]] static void Fatalf(std::string_view format, Values values = {});
  [[noreturn]] static void Fatal(Values values);
  // "2006/01/02 15:04:05 " for the current local time.
  static std::string DatePrefix();
};

}  // namespace brimhaven::logging
