/*
 * Replaces the network in client tests: a request passed to RoundTrip is stored, numbered from 1
 * and given to the test's handler, whose result becomes the answer. The mutex guards the stored
 * list, and requests() returns a copy of it. JsonAnswer builds the usual replies for such
 * handlers.
 */
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "aws/http/transport.h"

namespace brimhaven::testing {

// A transport that answers from a function and keeps every request it was given.
class FakeTransport : public aws::http::Transport {
 public:
  using Handler = std::function<Result<aws::http::Response>(const aws::http::Request&, int n)>;
  explicit FakeTransport(Handler handler) : handler_(std::move(handler)) {}

  Result<aws::http::Response> RoundTrip(const aws::http::Request& request) override {
    int n;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request);
      n = static_cast<int>(requests_.size());
    }
    // Runs after the lock is released, so a handler may call requests() without deadlocking.
    return handler_(request, n);
  }

  std::vector<aws::http::Request> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  Handler handler_;
  mutable std::mutex mutex_;
  std::vector<aws::http::Request> requests_;
};

inline aws::http::Response JsonAnswer(
    int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
  aws::http::Response r;
  r.status = status;
  r.body = std::move(body);
  r.headers.Set("Content-Type", "application/x-amz-json-1.0");
  r.headers.Set("x-amzn-RequestId", "req-1");
  for (auto& [k, v] : headers) r.headers.Set(k, v);
  return r;
}

}  // namespace brimhaven::testing
