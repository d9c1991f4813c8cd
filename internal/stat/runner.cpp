#include "internal/stat/runner.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "internal/stat/metric_datum_batch.h"
#include "logging/noop_logger.h"

namespace brimhaven::stat {

namespace {

// Keeps the wait's deadline representable whatever period was configured.
constexpr std::chrono::nanoseconds kLongestPeriod = std::chrono::hours(24 * 365 * 100);

ClientOptions WithDefaults(ClientOptions options) {
  if (!options.Logger) options.Logger = logging::Noop();
  if (!options.Closer) options.Closer = closer::Background();
  options.Env = os::EnvOrReal(std::move(options.Env));
  return options;
}

}  // namespace

runner::runner(ClientOptions options) : options_(WithDefaults(std::move(options))) {}

runner::~runner() {
  std::call_once(initSync_, [] {});  // no start can race with the shutdown below
  if (!started_) return;
  options_.Closer->Done().RemoveCallback(closer_callback_);
  wake_.Give();
  if (!finished_.WaitFor(options_.LastFlushTimeout, *options_.Env)) (void)abort_->Close();
  thread_.join();
}

void runner::init() {
  std::call_once(initSync_, [this] {
    batcher_ = std::make_unique<batcher>(options_.Logger, options_.Env);
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
      // Recording goes on into memory; nothing will be sent.
      options_.Logger->Errorf("cannot start the metrics flusher: %s", {e.what()});
      return;
    }
    started_ = true;
    // Runs at once when the Closer is already closed.
    closer_callback_ = options_.Closer->Done().AddCallback([this] { wake_.Give(); });
  });
}

void runner::Increment(const Metric& metric) {
  init();
  batcher_->Increment(metric);
}

void runner::Measure(const Metric& metric, double value) {
  init();
  batcher_->Measure(metric, value);
}

void runner::Increment(const MetricRef& metric) {
  init();
  batcher_->Increment(metric);
}

void runner::Measure(const MetricRef& metric, double value) {
  init();
  batcher_->Measure(metric, value);
}

void runner::run() {
  for (;;) {
    // The next period starts only after the previous flush has finished.
    wake_.WaitFor(std::min(options_.FlushRate, kLongestPeriod), *options_.Env);
    bool closing = options_.Closer->Done().IsGiven();
    if (closing) {
      options_.Logger->Debug({"exiting cloudwatch runner - flushing one last time"});
    } else if (wake_.IsGiven()) {
      break;  // destroyed while the Closer is open: nothing more is sent
    }
    Flush(abort_);
    if (closing) break;
  }
  finished_.Give();
}

void runner::Flush(const closer::ContextPtr& ctx) {
  init();
  metricDatumBatch batch{batcher_->Pop()};
  while (batch.HasMore()) {
    cw::PutMetricDataInput input;
    input.Namespace = options_.Namespace;
    input.MetricData = batch.Pop(kMaxDatumsPerRequest);
    Error err = options_.CloudWatch ? options_.CloudWatch->PutMetricData(input, ctx).error()
                                    : Error::New("no CloudWatch client configured");
    if (!err.ok()) options_.Logger->Errorf("failed to flush stats: %s", {err});
  }
}

}  // namespace brimhaven::stat
