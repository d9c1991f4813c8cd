/*
 * Forwards recorded values to a runner and derives success, failure and latency metrics from
 * operations it times. Recording paths go through init(), so the first one creates the runner and
 * racing threads share it. The timed operation runs before init() is reached.
 */
#include "internal/stat/client.h"

#include <algorithm>
#include <string>
#include <utility>

#include "internal/stat/runner.h"

namespace brimhaven::stat {

namespace {

// `base` + `suffix`, kept on the stack for names of ordinary length: measured operations sit on
// every secret read, so their three derived names should cost no allocation.
class DerivedName {
 public:
  DerivedName(std::string_view base, std::string_view suffix) {
    std::size_t size = base.size() + suffix.size();
    // A name of exactly 128 characters still fits inline; 129 go to the heap.
    if (size <= sizeof(inline_)) {
      std::copy(base.begin(), base.end(), inline_);
      std::copy(suffix.begin(), suffix.end(), inline_ + base.size());
      view_ = std::string_view(inline_, size);
    } else {
      heap_.reserve(size);
      heap_.append(base).append(suffix);
      view_ = heap_;
    }
  }
  // view_ may point into this object's own buffer, so a copied view would refer to the source
  // object.
  DerivedName(const DerivedName&) = delete;
  DerivedName& operator=(const DerivedName&) = delete;

  std::string_view view() const { return view_; }

 private:
  char inline_[128];
  std::string heap_;
  std::string_view view_;
};

}  // namespace

Client::Client(ClientOptions options) : options_(std::move(options)) {
  // Resolved here and not in init(), because WithMeasuredResult reads the clock before a runner
  // need exist.
  options_.Env = os::EnvOrReal(std::move(options_.Env));
}

Client::~Client() = default;

runner& Client::init() {
  std::call_once(initSync_, [this] {
    // The default must be in place before the runner is built from these options.
    if (options_.FlushRate.count() <= 0) options_.FlushRate = std::chrono::seconds(60);
    runner_ = std::make_unique<runner>(options_);
  });
  return *runner_;
}

void Client::Increment(const Metric& metric) { init().Increment(metric); }

void Client::Measure(const Metric& metric, double value) { init().Measure(metric, value); }

Error Client::WithMeasuredResult(std::string_view metricName,
                                 const std::vector<Dimension>& dimensions,
                                 const std::function<Error()>& operation) {
  if (!operation) return Error::New("stat: WithMeasuredResult needs an operation");
  auto start = options_.Env->Monotonic();
  Error err = operation();
  if (!err.ok()) {
    // The temporary name lives until the end of the full statement, so its view stays valid
    // throughout the call.
    init().Increment(MetricRef{DerivedName(metricName, ".failure").view(), dimensions});
    return err;
  }
  const std::vector<Dimension> none;
  init().Increment(MetricRef{DerivedName(metricName, ".success").view(), none});
  auto elapsed =
      std::chrono::duration_cast<std::chrono::nanoseconds>(options_.Env->Monotonic() - start);
  auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  // Whole seconds and the remainder are converted separately: 1,250,000,000 ns gives 1 +
  // 250,000,000 / 1e9 = 1.25.
  double seconds =
      static_cast<double>(whole.count()) + static_cast<double>((elapsed - whole).count()) / 1e9;
  init().Measure(MetricRef{DerivedName(metricName, ".latency").view(), dimensions}, seconds);
  return Error();
}

}  // namespace brimhaven::stat
