#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "closer/closer.h"
#include "closer/signal.h"
#include "internal/stat/batcher.h"
#include "internal/stat/client_options.h"

namespace brimhaven::stat {

// The most datums CloudWatch accepts in one PutMetricData request.
inline constexpr std::size_t kMaxDatumsPerRequest = 20;

// The flusher: owns the batcher and the background thread that sends its contents to CloudWatch
// every FlushRate, and once more when the Closer is closed. Both are created by the first
// Increment, Measure or Flush. Thread-safe.
class runner {
 public:
  // `options` is a copy of the client's, with FlushRate already defaulted (a null Env is the
  // real one).
  explicit runner(ClientOptions options);
  // Stops the background thread: without a flush when the Closer is still open; a flush that is
  // under way gets LastFlushTimeout to finish before its request is cancelled.
  ~runner();
  runner(const runner&) = delete;
  runner& operator=(const runner&) = delete;

  void Increment(const Metric& metric);
  void Measure(const Metric& metric, double value);
  void Increment(const MetricRef& metric);
  void Measure(const MetricRef& metric, double value);
  // Sends everything gathered so far in requests of at most 20 datums, one after the other. A
  // failed request is logged ("failed to flush stats: %s") and its datums are dropped; the
  // following requests are still sent. Nothing gathered means no request.
  void Flush(const closer::ContextPtr& ctx);

 private:
  void init();
  void run();

  const ClientOptions options_;
  std::once_flag initSync_;
  std::unique_ptr<batcher> batcher_;  // created by init()
  // Given when the Closer is closed or the runner is destroyed: wakes the flusher early.
  closer::Signal wake_;
  // The context of every flush; closed only when the destructor gives up waiting.
  std::shared_ptr<closer::Closer> abort_ = std::make_shared<closer::Closer>();
  closer::Signal finished_;
  std::uint64_t closer_callback_ = 0;
  bool started_ = false;  // written in init(), read by the destructor
  std::thread thread_;
};

}  // namespace brimhaven::stat
