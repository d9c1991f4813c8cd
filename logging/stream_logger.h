#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "core/export.h"
#include "logging/logger.h"

namespace brimhaven::logging {

// A logger for programs that embed the library: one line per call, "LEVEL message", written to a
// stdio stream (stderr by default) for levels at or above the threshold. Print* writes at info
// level. Fatal* writes at error level and ends the process with status 1; Panic* writes and
// aborts.
class BRIMHAVEN_EXPORT StreamLogger final : public Logger {
 public:
  explicit StreamLogger(Level threshold = Level::kInfo, std::FILE* stream = stderr);

  void Log(Level level, std::string_view text) override;

 protected:
  [[noreturn]] void OnFatal() override;
  [[noreturn]] void OnPanic() override;

 private:
  Level threshold_;
  std::FILE* stream_;
  std::mutex mutex_;
};

// The standard process logger: each line starts with the local date and time
// ("2006/01/02 15:04:05 "), goes to stderr, and Fatalf ends the process with status 1.
// Used where a configuration that cannot be loaded ends the program.
class BRIMHAVEN_EXPORT ProcessLogger {
 public:
  static void Printf(std::string_view format, Values values = {});
  [[noreturn]] static void Fatalf(std::string_view format, Values values = {});
  [[noreturn]] static void Fatal(Values values);
  // "2006/01/02 15:04:05 " for the current local time.
  static std::string DatePrefix();
};

}  // namespace brimhaven::logging
