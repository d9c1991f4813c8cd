#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "aws/auth/credentials.h"
#include "aws/http/transport.h"
#include "logging/logger.h"
#include "tests/support/recording_logger.h"

namespace brimhaven::heartbeat::testing {

// A transport that records every request and answers as told. With `hold` set, each request
// waits until Release() before answering (a busy or slow inventory).
class FakeTransport : public aws::http::Transport {
 public:
  struct Sent {
    aws::http::Request request;
    std::chrono::steady_clock::time_point at;
  };

  Result<aws::http::Response> RoundTrip(const aws::http::Request& request) override {
    std::unique_lock<std::mutex> lock(mutex_);
    sent_.push_back({request, std::chrono::steady_clock::now()});
    cv_.notify_all();
    if (hold_) {
      cv_.wait(lock, [&] { return released_ > held_; });
      ++held_;
    }
    if (!error_.ok()) return error_;
    aws::http::Response response;
    response.status = status_;
    response.body = body_;
    return response;
  }

  void Answer(int status, std::string body) {
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = status;
    body_ = std::move(body);
  }
  void Fail(Error error) {
    std::lock_guard<std::mutex> lock(mutex_);
    error_ = std::move(error);
  }
  void Hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = true;
  }
  // Lets one held request answer.
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++released_;
    cv_.notify_all();
  }
  // Lets every request, present and future, answer.
  void ReleaseAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = false;
    released_ = 1 << 30;
    cv_.notify_all();
  }
  // Waits until at least `count` requests arrived.
  bool WaitForRequests(std::size_t count, std::chrono::seconds timeout = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return sent_.size() >= count; });
  }
  std::vector<Sent> sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Sent> sent_;
  int status_ = 200;
  std::string body_;
  Error error_;
  bool hold_ = false;
  int released_ = 0;
  int held_ = 0;
};

using brimhaven::testing::RecordingLogger;

}  // namespace brimhaven::heartbeat::testing
