// UpdateHeartbeat sits on every secret read: one table store under a short lock.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "aws/auth/static_provider.h"
#include "inventory/heartbeat/client.h"

namespace {

using brimhaven::heartbeat::Client;
using brimhaven::heartbeat::Config;

// A client that is never started: recording does not depend on the loop.
std::shared_ptr<Client> NewClient() {
  Config config;
  config.Interval = std::chrono::hours(1);
  config.URL = "http://127.0.0.1:1/inventory";
  config.Region = "us-west-2";
  config.Host = "h";
  config.FQDN = "h";
  config.Service = "bench";
  brimhaven::aws::auth::Credentials credentials;
  credentials.access_key_id = "AKID";
  credentials.secret_access_key = "secret";
  return std::make_shared<Client>(
      std::make_shared<brimhaven::aws::auth::StaticProvider>(credentials), config, nullptr,
      brimhaven::heartbeat::ClientOptions{});
}

// The common case: a process reads the same few secrets again and again.
void BM_UpdateHeartbeat(benchmark::State& state) {
  // Shared by the threads of a multi-threaded run, as readers share the manager's client.
  static const std::shared_ptr<Client> client = NewClient();
  std::vector<std::string> names;
  for (int i = 0; i < state.range(0); ++i)
    names.push_back("team/service/secret-" + std::to_string(i));
  std::size_t i = 0;
  for (auto _ : state) {
    client->UpdateHeartbeat({names[i], 1700000000, 0});
    if (++i == names.size()) i = 0;
  }
}
BENCHMARK(BM_UpdateHeartbeat)->Arg(1)->Arg(100)->Arg(10000);
BENCHMARK(BM_UpdateHeartbeat)->Arg(100)->Threads(2);

}  // namespace
