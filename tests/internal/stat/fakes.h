#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "internal/stat/clock.h"
#include "internal/stat/cloudwatch.h"
#include "logging/logger.h"

namespace brimhaven::stat::testing {

// Keeps every line logged, with its level ("debug", "error", ...).
class RecordingLogger final : public logging::Logger {
 public:
  struct Line {
    std::string level;
    std::string text;
  };

  std::vector<Line> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  std::vector<std::string> at(const std::string& level) const {
    std::vector<std::string> out;
    for (const auto& line : lines()) {
      if (line.level == level) out.push_back(line.text);
    }
    return out;
  }

  void Debug(logging::Values v) override { add("debug", logging::JoinPrint(v)); }
  void Debugf(std::string_view f, logging::Values v) override { add("debug", Format(f, v)); }
  void Debugln(logging::Values v) override { add("debug", logging::JoinPrintln(v)); }
  void Error(logging::Values v) override { add("error", logging::JoinPrint(v)); }
  void Errorf(std::string_view f, logging::Values v) override { add("error", Format(f, v)); }
  void Errorln(logging::Values v) override { add("error", logging::JoinPrintln(v)); }
  void Fatal(logging::Values v) override { add("fatal", logging::JoinPrint(v)); }
  void Fatalf(std::string_view f, logging::Values v) override { add("fatal", Format(f, v)); }
  void Fatalln(logging::Values v) override { add("fatal", logging::JoinPrintln(v)); }
  void Info(logging::Values v) override { add("info", logging::JoinPrint(v)); }
  void Infof(std::string_view f, logging::Values v) override { add("info", Format(f, v)); }
  void Infoln(logging::Values v) override { add("info", logging::JoinPrintln(v)); }
  void Panic(logging::Values v) override { add("panic", logging::JoinPrint(v)); }
  void Panicf(std::string_view f, logging::Values v) override { add("panic", Format(f, v)); }
  void Panicln(logging::Values v) override { add("panic", logging::JoinPrintln(v)); }
  void Print(logging::Values v) override { add("print", logging::JoinPrint(v)); }
  void Printf(std::string_view f, logging::Values v) override { add("print", Format(f, v)); }
  void Println(logging::Values v) override { add("print", logging::JoinPrintln(v)); }
  void Warn(logging::Values v) override { add("warn", logging::JoinPrint(v)); }
  void Warnf(std::string_view f, logging::Values v) override { add("warn", Format(f, v)); }
  void Warnln(logging::Values v) override { add("warn", logging::JoinPrintln(v)); }

 private:
  void add(const char* level, std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back({level, std::move(text)});
  }

  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

// Records every PutMetricData request. `respond` (optional) decides each call's answer from its
// 1-based number and context; by default every call succeeds.
class FakeCloudWatch final : public cw::API {
 public:
  using Responder =
      std::function<Result<cw::PutMetricDataOutput>(int call, const closer::ContextPtr& ctx)>;

  explicit FakeCloudWatch(Responder respond = nullptr) : respond_(std::move(respond)) {}

  Result<cw::PutMetricDataOutput> PutMetricData(const cw::PutMetricDataInput& input,
                                                const closer::ContextPtr& ctx) override {
    int call;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(input);
      call = static_cast<int>(requests_.size());
    }
    cv_.notify_all();
    if (respond_) return respond_(call, ctx);
    return cw::PutMetricDataOutput{"req-" + std::to_string(call)};
  }

  std::vector<cw::PutMetricDataInput> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

  // Waits until at least `count` requests arrived; false after `timeout`.
  bool waitForRequests(std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
  }

 private:
  Responder respond_;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<cw::PutMetricDataInput> requests_;
};

// A settable wall clock and monotonic clock.
class FakeClocks {
 public:
  Clock clock() {
    return Clock{[this] { return std::chrono::system_clock::time_point(wall_.load()); },
                 [this] { return std::chrono::steady_clock::time_point(mono_.load()); }};
  }
  void setWall(std::chrono::system_clock::time_point t) {
    wall_ = std::chrono::duration_cast<std::chrono::system_clock::duration>(t.time_since_epoch());
  }
  void advanceMonotonic(std::chrono::nanoseconds d) {
    mono_ = mono_.load() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
  }

 private:
  std::atomic<std::chrono::system_clock::duration> wall_{};
  std::atomic<std::chrono::steady_clock::duration> mono_{};
};

}  // namespace brimhaven::stat::testing
