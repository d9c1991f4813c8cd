#include "internal/stat/client.h"

#include <string>
#include <utility>

#include "internal/stat/runner.h"

namespace brimhaven::stat {

Client::Client(ClientOptions options) : options_(std::move(options)) {}

Client::~Client() = default;

runner& Client::init() {
  std::call_once(initSync_, [this] {
    if (options_.FlushRate.count() <= 0) options_.FlushRate = std::chrono::seconds(60);
    runner_ = std::make_unique<runner>(options_);
  });
  return *runner_;
}

void Client::Increment(const Metric& metric) { init().Increment(metric); }

void Client::Measure(const Metric& metric, double value) { init().Measure(metric, value); }

Error Client::WithMeasuredResult(std::string_view metricName,
                                 const std::vector<cw::Dimension>& dimensions,
                                 const std::function<Error()>& operation) {
  if (!operation) return Error::New("stat: WithMeasuredResult needs an operation");
  auto start = options_.clock.monotonic();
  Error err = operation();
  if (!err.ok()) {
    Increment(Metric(std::string(metricName) + ".failure", dimensions));
    return err;
  }
  Increment(Metric(std::string(metricName) + ".success"));
  auto elapsed =
      std::chrono::duration_cast<std::chrono::nanoseconds>(options_.clock.monotonic() - start);
  auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  double seconds =
      static_cast<double>(whole.count()) + static_cast<double>((elapsed - whole).count()) / 1e9;
  Measure(Metric(std::string(metricName) + ".latency", dimensions), seconds);
  return Error();
}

}  // namespace brimhaven::stat
