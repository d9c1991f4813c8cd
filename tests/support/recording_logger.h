#pragma once

#include <cctype>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/format.h"
#include "logging/logger.h"

namespace brimhaven::testing {

// A logger that keeps every line, for tests that check what was logged. Each line is kept as
// "<LEVEL> <text>" with LEVEL one of DEBUG, INFO (Info and Print), WARN, ERROR, FATAL, PANIC;
// Fatal and Panic only record. Thread-safe.
class RecordingLogger final : public logging::Logger {
 public:
  // Every line, "<LEVEL> <text>", in logging order.
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // True when `line` ("<LEVEL> <text>") was logged.
  bool Has(const std::string& line) const {
    for (const auto& l : lines()) {
      if (l == line) return true;
    }
    return false;
  }
  // The texts logged at `level` ("debug", "info", "warn", "error", ...), in order.
  std::vector<std::string> at(std::string_view level) const {
    std::string prefix;
    for (char c : level) prefix.push_back(static_cast<char>(std::toupper(c)));
    prefix.push_back(' ');
    std::vector<std::string> out;
    for (const auto& l : lines()) {
      if (l.starts_with(prefix)) out.push_back(l.substr(prefix.size()));
    }
    return out;
  }

  void Debug(logging::Values v) override { Add("DEBUG ", logging::JoinPrint(v)); }
  void Debugf(std::string_view f, logging::Values v) override { Add("DEBUG ", Format(f, v)); }
  void Debugln(logging::Values v) override { Add("DEBUG ", logging::JoinPrintln(v)); }
  void Error(logging::Values v) override { Add("ERROR ", logging::JoinPrint(v)); }
  void Errorf(std::string_view f, logging::Values v) override { Add("ERROR ", Format(f, v)); }
  void Errorln(logging::Values v) override { Add("ERROR ", logging::JoinPrintln(v)); }
  void Fatal(logging::Values v) override { Add("FATAL ", logging::JoinPrint(v)); }
  void Fatalf(std::string_view f, logging::Values v) override { Add("FATAL ", Format(f, v)); }
  void Fatalln(logging::Values v) override { Add("FATAL ", logging::JoinPrintln(v)); }
  void Info(logging::Values v) override { Add("INFO ", logging::JoinPrint(v)); }
  void Infof(std::string_view f, logging::Values v) override { Add("INFO ", Format(f, v)); }
  void Infoln(logging::Values v) override { Add("INFO ", logging::JoinPrintln(v)); }
  void Panic(logging::Values v) override { Add("PANIC ", logging::JoinPrint(v)); }
  void Panicf(std::string_view f, logging::Values v) override { Add("PANIC ", Format(f, v)); }
  void Panicln(logging::Values v) override { Add("PANIC ", logging::JoinPrintln(v)); }
  void Print(logging::Values v) override { Add("INFO ", logging::JoinPrint(v)); }
  void Printf(std::string_view f, logging::Values v) override { Add("INFO ", Format(f, v)); }
  void Println(logging::Values v) override { Add("INFO ", logging::JoinPrintln(v)); }
  void Warn(logging::Values v) override { Add("WARN ", logging::JoinPrint(v)); }
  void Warnf(std::string_view f, logging::Values v) override { Add("WARN ", Format(f, v)); }
  void Warnln(logging::Values v) override { Add("WARN ", logging::JoinPrintln(v)); }

 private:
  void Add(const char* level, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(level + text);
  }

  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace brimhaven::testing
