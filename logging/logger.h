#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "core/export.h"
#include "core/format.h"

namespace brimhaven::logging {

using Values = std::initializer_list<FormatArg>;

// Texts of the three forms: values joined as print does (a space only between two non-texts),
// as println does (always a space), and formatted.
BRIMHAVEN_EXPORT std::string JoinPrint(Values values);
BRIMHAVEN_EXPORT std::string JoinPrintln(Values values);

// The severity of a logged line. Print* logs at info level; Fatal* and Panic* at error level.
enum class Level { kDebug = 0, kInfo = 1, kWarning = 2, kError = 3 };

// The logging interface of every subsystem. The plain forms take a list of values, the forms
// ending in "f" a format text and its values, the forms ending in "ln" a list of values written
// as one line. Every form builds its text and hands it to Log, so a logger is written by
// overriding Log (and OnFatal / OnPanic when those should end the process). Implementations
// must be safe to call from several threads.
class BRIMHAVEN_EXPORT Logger {
 public:
  virtual ~Logger() = default;

  // Writes one line of `level` (the text has no trailing newline).
  virtual void Log(Level level, std::string_view text) = 0;

  void Debug(Values values) { Log(Level::kDebug, JoinPrint(values)); }
  void Debugf(std::string_view format, Values values = {}) {
    Log(Level::kDebug, Format(format, values));
  }
  void Debugln(Values values) { Log(Level::kDebug, JoinPrintln(values)); }
  void Error(Values values) { Log(Level::kError, JoinPrint(values)); }
  void Errorf(std::string_view format, Values values = {}) {
    Log(Level::kError, Format(format, values));
  }
  void Errorln(Values values) { Log(Level::kError, JoinPrintln(values)); }
  void Fatal(Values values) {
    Log(Level::kError, JoinPrint(values));
    OnFatal();
  }
  void Fatalf(std::string_view format, Values values = {}) {
    Log(Level::kError, Format(format, values));
    OnFatal();
  }
  void Fatalln(Values values) {
    Log(Level::kError, JoinPrintln(values));
    OnFatal();
  }
  void Info(Values values) { Log(Level::kInfo, JoinPrint(values)); }
  void Infof(std::string_view format, Values values = {}) {
    Log(Level::kInfo, Format(format, values));
  }
  void Infoln(Values values) { Log(Level::kInfo, JoinPrintln(values)); }
  void Panic(Values values) {
    Log(Level::kError, JoinPrint(values));
    OnPanic();
  }
  void Panicf(std::string_view format, Values values = {}) {
    Log(Level::kError, Format(format, values));
    OnPanic();
  }
  void Panicln(Values values) {
    Log(Level::kError, JoinPrintln(values));
    OnPanic();
  }
  void Print(Values values) { Log(Level::kInfo, JoinPrint(values)); }
  void Printf(std::string_view format, Values values = {}) {
    Log(Level::kInfo, Format(format, values));
  }
  void Println(Values values) { Log(Level::kInfo, JoinPrintln(values)); }
  void Warn(Values values) { Log(Level::kWarning, JoinPrint(values)); }
  void Warnf(std::string_view format, Values values = {}) {
    Log(Level::kWarning, Format(format, values));
  }
  void Warnln(Values values) { Log(Level::kWarning, JoinPrintln(values)); }

 protected:
  // What Fatal* and Panic* do once their line is logged. By default nothing: the caller carries
  // on (a library must not end its host's process). StreamLogger exits with status 1 / aborts.
  virtual void OnFatal() {}
  virtual void OnPanic() {}
};

using LoggerPtr = std::shared_ptr<Logger>;

}  // namespace brimhaven::logging
