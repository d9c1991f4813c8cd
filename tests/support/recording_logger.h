#pragma once

#include <cctype>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "logging/logger.h"

namespace brimhaven::testing {

// A logger that keeps every line, for tests that check what was logged. Each line is kept as
// "<LEVEL> <text>" with LEVEL one of DEBUG, INFO (Info and Print), WARN, ERROR (Error, Fatal and
// Panic); Fatal and Panic only record. Thread-safe.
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

  void Log(logging::Level level, std::string_view text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(Prefix(level) + std::string(text));
  }

 private:
  static std::string Prefix(logging::Level level) {
    switch (level) {
      case logging::Level::kDebug:
        return "DEBUG ";
      case logging::Level::kInfo:
        return "INFO ";
      case logging::Level::kWarning:
        return "WARN ";
      case logging::Level::kError:
        return "ERROR ";
    }
    return "INFO ";
  }

  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace brimhaven::testing
