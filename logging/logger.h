#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "core/format.h"

namespace brimhaven::logging {

using Values = std::initializer_list<FormatArg>;

// The logging interface of every subsystem. The plain forms take a list of values, the forms
// ending in "f" a format text and its values, the forms ending in "ln" a list of values written
// as one line. Implementations must be safe to call from several threads.
class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Debug(Values values) = 0;
  virtual void Debugf(std::string_view format, Values values = {}) = 0;
  virtual void Debugln(Values values) = 0;
  virtual void Error(Values values) = 0;
  virtual void Errorf(std::string_view format, Values values = {}) = 0;
  virtual void Errorln(Values values) = 0;
  virtual void Fatal(Values values) = 0;
  virtual void Fatalf(std::string_view format, Values values = {}) = 0;
  virtual void Fatalln(Values values) = 0;
  virtual void Info(Values values) = 0;
  virtual void Infof(std::string_view format, Values values = {}) = 0;
  virtual void Infoln(Values values) = 0;
  virtual void Panic(Values values) = 0;
  virtual void Panicf(std::string_view format, Values values = {}) = 0;
  virtual void Panicln(Values values) = 0;
  virtual void Print(Values values) = 0;
  virtual void Printf(std::string_view format, Values values = {}) = 0;
  virtual void Println(Values values) = 0;
  virtual void Warn(Values values) = 0;
  virtual void Warnf(std::string_view format, Values values = {}) = 0;
  virtual void Warnln(Values values) = 0;
};

using LoggerPtr = std::shared_ptr<Logger>;

// Texts of the three forms: values joined as print does (a space only between two non-texts),
// as println does (always a space), and formatted.
std::string JoinPrint(Values values);
std::string JoinPrintln(Values values);

}  // namespace brimhaven::logging
