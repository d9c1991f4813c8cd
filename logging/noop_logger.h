#pragma once

#include "logging/logger.h"

namespace brimhaven::logging {

// Does nothing for every operation; Fatal and Panic neither end the process nor throw.
// The default logger wherever none is given.
class NoopLogger final : public Logger {
 public:
  void Debug(Values) override {}
  void Debugf(std::string_view, Values) override {}
  void Debugln(Values) override {}
  void Error(Values) override {}
  void Errorf(std::string_view, Values) override {}
  void Errorln(Values) override {}
  void Fatal(Values) override {}
  void Fatalf(std::string_view, Values) override {}
  void Fatalln(Values) override {}
  void Info(Values) override {}
  void Infof(std::string_view, Values) override {}
  void Infoln(Values) override {}
  void Panic(Values) override {}
  void Panicf(std::string_view, Values) override {}
  void Panicln(Values) override {}
  void Print(Values) override {}
  void Printf(std::string_view, Values) override {}
  void Println(Values) override {}
  void Warn(Values) override {}
  void Warnf(std::string_view, Values) override {}
  void Warnln(Values) override {}
};

// A shared NoopLogger for defaults.
LoggerPtr Noop();

}  // namespace brimhaven::logging
