// Cost of a Get that the cache answers while the manager listens for updates: what a long-running
// program pays for each read of a secret it already holds. Run with one and with four threads
// reading through the same manager, with and without the metrics client (every Get is measured
// as "secret.get", so with metrics each call also records a count and a latency). And the memory
// that reads of ever new missing names leave behind.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "internal/stat/client.h"
#include "manager/manager.h"
#include "tests/manager/listen/fakes.h"
#include "tests/manager/peers.h"

namespace brimhaven::manager {
namespace {

using namespace std::chrono_literals;

// Accepts every request at once, like a CloudWatch that is never slow.
class NullCloudWatch final : public stat::cw::API {
 public:
  Result<stat::cw::PutMetricDataOutput> PutMetricData(const stat::cw::PutMetricDataInput&,
                                                      const closer::ContextPtr&) override {
    return stat::cw::PutMetricDataOutput{};
  }
};

const std::vector<std::string>& Names() {
  static const std::vector<std::string> names = {"team/service/db", "team/service/api-key",
                                                 "team/other/token", "ops/ci/deploy-key"};
  return names;
}

// A listening manager whose cache already holds every name.
std::shared_ptr<Manager> ListeningManager(bool withMetrics) {
  manager::Config cfg;
  cfg.TableName = "brimhaven-bench";
  ConfigTestPeer::SetPrimaryRegion(cfg, "us-west-2");
  Collaborators parts;
  parts.enveloper = std::make_shared<testing::PlainEnveloper>();
  auto queue = std::make_shared<testing::FakeQueuer>();
  queue->idle = 1s;  // an idle queue, as a real one mostly is
  parts.queue = queue;
  if (withMetrics) {
    stat::ClientOptions options;
    options.Namespace = "Brimhaven";
    options.CloudWatch = std::make_shared<NullCloudWatch>();
    options.FlushRate = 1h;
    parts.statter = std::make_shared<stat::Client>(options);
  }
  auto m = ManagerImpl::NewWithCollaborators(cfg, parts);
  auto table = std::make_shared<testing::CountingTable>();
  for (const auto& name : Names()) table->Set(name, 1700000000);
  ManagerTestPeer::Loader(*m).SetDynamoDB("us-west-2", table);
  if (!m->ListenForUpdates().ok()) std::abort();
  for (const auto& name : Names()) {
    if (!m->Get(name).ok()) std::abort();
  }
  return m;
}

Manager& Shared(bool withMetrics) {
  // Kept for the whole run and shared by the threads of each benchmark; never destroyed, so the
  // listening thread simply ends with the process.
  static auto* plain = new std::shared_ptr<Manager>(ListeningManager(false));
  static auto* measured = new std::shared_ptr<Manager>(ListeningManager(true));
  return withMetrics ? **measured : **plain;
}

void CachedGet(benchmark::State& state, bool withMetrics) {
  Manager& m = Shared(withMetrics);
  const auto& names = Names();
  std::size_t i = static_cast<std::size_t>(state.thread_index());
  for (auto _ : state) {
    auto got = m.Get(names[i++ % names.size()]);
    benchmark::DoNotOptimize(got);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_CachedGet(benchmark::State& state) { CachedGet(state, false); }
BENCHMARK(BM_CachedGet)->Threads(1)->Threads(4)->UseRealTime();

void BM_CachedGetWithMetrics(benchmark::State& state) { CachedGet(state, true); }
BENCHMARK(BM_CachedGetWithMetrics)->Threads(1)->Threads(4)->UseRealTime();

// Resident memory of the process, in MiB.
double ResidentMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) /
         (1024.0 * 1024.0);
}

// A main table that holds nothing and keeps nothing of what it is asked.
class EmptyTable final : public brimhaven::testing::UnexpectedDynamoDB {
 public:
  EmptyTable() : UnexpectedDynamoDB("empty table") {}
  Result<aws::dynamodb::QueryOutput> Query(const aws::dynamodb::QueryInput&,
                                           const closer::ContextPtr&) override {
    return aws::dynamodb::QueryOutput{};
  }
};

// Reads of ever new names that do not exist, each remembered as absent: what a client that asks
// for random names does to a long-running agent. The counters give the resident memory before
// and after (the absences kept are bounded; the process's own growth is what remains).
void BM_DistinctMisses(benchmark::State& state) {
  static auto* listening = new std::shared_ptr<Manager>(ListeningManager(false));
  Manager& m = **listening;
  ManagerTestPeer::Loader(m).SetDynamoDB("us-west-2", std::make_shared<EmptyTable>());
  const auto count = state.range(0);
  const auto length = static_cast<std::size_t>(state.range(1));
  const double before = ResidentMiB();
  std::int64_t next = 0;
  for (auto _ : state) {
    for (std::int64_t i = 0; i < count; ++i) {
      std::string name = "missing/" + std::to_string(next++);
      name.resize(length, 'x');
      auto got = m.Get(name);
      if (!got.ok() || *got) std::abort();
    }
  }
  state.counters["rss_before_MiB"] = before;
  state.counters["rss_after_MiB"] = ResidentMiB();
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_DistinctMisses)->Args({1000000, 30})->Args({20000, 30 * 1024})->Iterations(1);

}  // namespace
}  // namespace brimhaven::manager
