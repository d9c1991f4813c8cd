// Cost of recording a metric: what every secret read and write pays on the caller's thread.
// Each benchmark runs with one and with two threads recording through the same client, so a
// second thread shows what the shared table lock costs.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "closer/closer.h"
#include "core/format.h"
#include "internal/stat/batcher.h"
#include "internal/stat/client.h"

namespace brimhaven::stat {
namespace {

using namespace std::chrono_literals;

// Accepts every request at once, like a CloudWatch that is never slow.
class NullCloudWatch final : public cw::API {
 public:
  Result<cw::PutMetricDataOutput> PutMetricData(const cw::PutMetricDataInput&,
                                                const closer::ContextPtr&) override {
    return cw::PutMetricDataOutput{};
  }
};

std::unique_ptr<Client> NewClient(std::chrono::nanoseconds flushRate) {
  ClientOptions options;
  options.Namespace = "Brimhaven";
  options.CloudWatch = std::make_shared<NullCloudWatch>();
  options.FlushRate = flushRate;
  return std::make_unique<Client>(options);
}

// One client per benchmark, shared by its threads and kept for the whole run.
Client& ClientFor(const benchmark::State&, std::chrono::nanoseconds flushRate = 1h) {
  static auto* client = NewClient(flushRate).release();
  return *client;
}

void BM_Increment(benchmark::State& state) {
  static auto& client = ClientFor(state);
  const Metric metric("secret.get.success");
  for (auto _ : state) client.Increment(metric);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Increment)->Threads(1)->Threads(2)->UseRealTime();

void BM_MeasureWithDimension(benchmark::State& state) {
  static auto& client = ClientFor(state);
  const Metric metric("secret.Decrypt.latency", {{"SecretName", "team/service/database-password"}});
  for (auto _ : state) client.Measure(metric, 0.0123);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MeasureWithDimension)->Threads(1)->Threads(2)->UseRealTime();

// Two recorded values per iteration (".success" and ".latency") plus two clock reads.
void BM_WithMeasuredResult(benchmark::State& state) {
  static auto& client = ClientFor(state);
  const std::vector<Dimension> dimensions{{"SecretName", "team/service/database-password"}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        client.WithMeasuredResult("secret.Decrypt", dimensions, [] { return Error(); }));
  }
  state.SetItemsProcessed(2 * state.iterations());
}
BENCHMARK(BM_WithMeasuredResult)->Threads(1)->Threads(2)->UseRealTime();

// Recording while the flusher pops the table every millisecond.
void BM_IncrementWhileFlushing(benchmark::State& state) {
  static auto client = NewClient(1ms);
  const Metric metric("secret.get.success");
  for (auto _ : state) client->Increment(metric);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IncrementWhileFlushing)->Threads(1)->Threads(2)->UseRealTime();

// Many distinct keys: a table that holds one set per secret name.
void BM_IncrementManyKeys(benchmark::State& state) {
  static batcher b(nullptr);
  std::vector<Metric> metrics;
  for (int i = 0; i < 1000; ++i) {
    metrics.emplace_back("secret.Seal.failure",
                         std::vector<Dimension>{{"SecretName", Sprintf("svc/key-%d", i)}});
  }
  std::size_t i = 0;
  for (auto _ : state) b.Increment(metrics[i++ % metrics.size()]);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IncrementManyKeys)->Threads(1)->Threads(2)->UseRealTime();

}  // namespace
}  // namespace brimhaven::stat
