#pragma once

#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "internal/stat/client_options.h"
#include "internal/stat/statiface/api.h"

namespace brimhaven::stat {

class runner;

// The metric recorder that sends to CloudWatch. Recording only folds the value into an
// in-memory statistic set; a background flusher, started by the first recorded value, sends the
// sets every FlushRate and once more when the Closer is closed. A client that never records
// starts no thread and sends nothing.
//
// Closing the Closer does not wait for that last flush. Destroying the Client does: it gives a
// flush under way up to LastFlushTimeout, then cancels it, and it ends the flusher without
// sending when the Closer was never closed. So a program that wants its last metrics sent closes
// the Closer and then destroys the Client (or the manager holding it) before it exits.
//
// Thread-safe: any number of threads may record at once.
class Client final : public statiface::API {
 public:
  explicit Client(ClientOptions options);
  ~Client() override;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void Increment(const Metric& metric) override;
  void Measure(const Metric& metric, double value) override;
  // Success: metricName + ".success" counted without dimensions, then metricName + ".latency"
  // measured in seconds with `dimensions`. Failure: metricName + ".failure" counted with
  // `dimensions`, no latency. Every metric has the default resolution.
  Error WithMeasuredResult(std::string_view metricName, const std::vector<Dimension>& dimensions,
                           const std::function<Error()>& operation) override;

 private:
  runner& init();

  ClientOptions options_;
  std::once_flag initSync_;
  std::unique_ptr<runner> runner_;  // created by init()
};

}  // namespace brimhaven::stat
