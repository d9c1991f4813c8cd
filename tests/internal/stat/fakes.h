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
#include "tests/support/recording_logger.h"

namespace brimhaven::stat::testing {

using brimhaven::testing::RecordingLogger;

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
