/*
 * Stands in for the CloudWatch API in tests: it stores a copy of each request, wakes waiting
 * tests, then answers through the optional responder or with a success. One mutex guards the
 * stored requests, so code under test may send from its own threads while a test waits or reads.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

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
      // Storing and numbering under one lock ties them together: call n is always requests()[n -
      // 1], even with concurrent senders.
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(input);
      call = static_cast<int>(requests_.size());
    }
    cv_.notify_all();
    // Runs with the mutex released, so a responder may block or call requests() without a
    // deadlock. waitForRequests can therefore return before this call is answered.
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

}  // namespace brimhaven::stat::testing
