#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "aws/http/transport.h"
#include "manager/proxy_statter.h"
#include "tests/support/recording_logger.h"
#include "tests/support/test_util.h"

namespace brimhaven::manager::testing {

using brimhaven::testing::Eventually;
using brimhaven::testing::RecordingLogger;

inline constexpr const char* kSwitchToProxy = "INFO manager: switching to use proxy http client";
inline constexpr const char* kSwitchBack =
    "INFO manager: switching back to use default http client";

// Lines of `logger` that start with `prefix`.
inline int CountLines(RecordingLogger& logger, std::string_view prefix) {
  int n = 0;
  for (const auto& line : logger.lines()) n += line.starts_with(prefix);
  return n;
}

// Records every stat call; with `failure` set each call returns it.
class RecordingProxyStatter final : public ProxyStatter {
 public:
  struct Call {
    std::string op;  // "Inc" or "Timing"
    std::string name;
    std::int64_t value = 0;
    float rate = 0;
  };

  explicit RecordingProxyStatter(Error failure = Error()) : failure_(std::move(failure)) {}

  Error Inc(std::string_view name, std::int64_t value, float rate) override {
    return Add({"Inc", std::string(name), value, rate});
  }
  Error Timing(std::string_view name, std::int64_t value, float rate) override {
    return Add({"Timing", std::string(name), value, rate});
  }

  std::vector<Call> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  int Count(std::string_view op) const {
    int n = 0;
    for (const auto& call : calls()) n += call.op == op;
    return n;
  }

 private:
  Error Add(Call call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
    return failure_;
  }

  const Error failure_;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

// A transport that answers every request with what `answer` returns and counts the requests.
class ScriptedTransport final : public aws::http::Transport {
 public:
  using Answer = std::function<Result<aws::http::Response>(const aws::http::Request&)>;

  explicit ScriptedTransport(Answer answer) : answer_(std::move(answer)) {}

  Result<aws::http::Response> RoundTrip(const aws::http::Request& request) override {
    sent_.fetch_add(1);
    return answer_(request);
  }
  int sent() const { return sent_.load(); }

  static Result<aws::http::Response> Ok(const aws::http::Request&) {
    aws::http::Response response;
    response.status = 200;
    return response;
  }

 private:
  const Answer answer_;
  std::atomic<int> sent_{0};
};

}  // namespace brimhaven::manager::testing
