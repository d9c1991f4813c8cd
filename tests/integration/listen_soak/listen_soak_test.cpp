// Freshness soak: a listening manager is read continuously while a writer updates secrets and the
// stack injects faults into the listener's queue traffic (polls held past the listener's hung-poll
// limit, its role's credentials expired early, the queue deleted with updates broadcast into the
// gap, throttling, AccessDenied, dropped connections, expired-token answers). For every update it
// measures how long until a read returns it, counts reads that return a value more than 10 s older
// than the newest write outside blind periods, and reads the cache answered while the listener was
// blind (a blind listener cannot hear updates, so its cache must serve nothing), and samples the
// process's resident memory.
//
// BRIMHAVEN_SOAK_SECONDS sets the length (default 60, what the suite runs); bench/
// freshness_soak.sh runs it for minutes or hours and keeps the report it prints.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "aws/services/sqs/client.h"
#include "core/thread_safety.h"
#include "manager/manager.h"
#include "manager/update_listener.h"
#include "resource/aws_configurer.h"
#include "tests/integration/aws/services/session_fixture.h"
#include "tests/support/local_stack.h"
#include "tests/support/test_util.h"

namespace brimhaven::manager {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
using testing::TheLocalStack;

constexpr auto kStale = std::chrono::seconds(10);
// The listener acts as this role, so that its session credentials can be expired under it.
constexpr const char* kRole = "arn:aws:iam::000000000000:role/listen-soak";
// A held poll answers only after the queue's 1 s wait plus the listener's grace plus this much.
constexpr auto kHeldPastLimit = std::chrono::seconds(2);

std::chrono::seconds SoakLength() {
  const char* text = std::getenv("BRIMHAVEN_SOAK_SECONDS");
  return std::chrono::seconds(text ? std::atoll(text) : 60);
}

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// What the writer stored and when the readers first saw it.
class Ledger {
 public:
  void Written(const std::string& name, std::int64_t version, Clock::time_point at) {
    MutexLock lock(mutex_);
    writes_[name].push_back({version, at, {}});
  }
  // `blind`: the listener was blind when the read began or ended. `fromCacheWhileBlind`: blind at
  // both ends, and the cache answered.
  void Read(const std::string& name, std::int64_t version, Clock::time_point at, bool blind,
            bool fromCacheWhileBlind) {
    MutexLock lock(mutex_);
    ++reads_;
    bool stale = false;
    for (Write& w : writes_[name]) {
      if (w.version <= version && !w.seen) w.seen = at;
      stale = stale || (w.version > version && at - w.at > kStale);
    }
    blind_reads_ += blind;
    (blind ? stale_reads_blind_ : stale_reads_) += stale;
    cached_while_blind_ += fromCacheWhileBlind;
  }
  // Seconds from each write to its first read (writes never seen count from write to `end`).
  std::vector<double> Delays(Clock::time_point end) {
    MutexLock lock(mutex_);
    std::vector<double> out;
    for (auto& [name, writes] : writes_) {
      for (const Write& w : writes) {
        out.push_back(std::chrono::duration<double>(w.seen.value_or(end) - w.at).count());
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  long reads() {
    MutexLock lock(mutex_);
    return reads_;
  }
  long stale_reads() {
    MutexLock lock(mutex_);
    return stale_reads_;
  }
  long stale_reads_blind() {
    MutexLock lock(mutex_);
    return stale_reads_blind_;
  }
  long blind_reads() {
    MutexLock lock(mutex_);
    return blind_reads_;
  }
  long cached_while_blind() {
    MutexLock lock(mutex_);
    return cached_while_blind_;
  }

 private:
  struct Write {
    std::int64_t version;
    Clock::time_point at;
    std::optional<Clock::time_point> seen;
  };
  Mutex mutex_;
  std::map<std::string, std::vector<Write>> writes_ BRIMHAVEN_GUARDED_BY(mutex_);
  long reads_ BRIMHAVEN_GUARDED_BY(mutex_) = 0;
  long stale_reads_ BRIMHAVEN_GUARDED_BY(mutex_) = 0;
  long stale_reads_blind_ BRIMHAVEN_GUARDED_BY(mutex_) = 0;
  long blind_reads_ BRIMHAVEN_GUARDED_BY(mutex_) = 0;
  long cached_while_blind_ BRIMHAVEN_GUARDED_BY(mutex_) = 0;
};

json SqsFault(const std::string& kind, json extra) {
  json fault = {{"service", "sqs"}, {"operation", "ReceiveMessage"}, {"kind", kind}};
  fault.update(extra);
  return fault;
}

std::string ListenerQueueUrl(const testing::LocalStack& stack) {
  std::string url;
  for (const auto& r : stack.Requests()) {
    if (r["service"] == "sqs" && r["operation"] == "ReceiveMessage") url = r["params"]["QueueUrl"];
  }
  return url;
}

// One fault after another, each for a few seconds, with quiet stretches between them. The faults
// the short suite run must see come first.
void InjectFaults(std::atomic<bool>& done, std::atomic<int>& injected,
                  std::atomic<int>& expiredKeys, Manager& writer,
                  const std::vector<std::string>& names, Ledger& ledger) {
  auto& stack = *TheLocalStack();
  auto pauseFor = [&](std::chrono::seconds s) {
    for (auto until = Clock::now() + s; !done && Clock::now() < until;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  };
  auto window = [&](const json& fault, std::chrono::seconds length) {
    return [&stack, &pauseFor, fault, length] {
      stack.Admin("POST", "/_local/faults", fault);
      pauseFor(length);
      stack.ClearFaults();
    };
  };
  const auto held = std::chrono::seconds(1) + UpdateListener::kPollGrace + kHeldPastLimit;
  const std::vector<std::function<void()>> steps = {
      // Long enough for a poll after the first one given up to be held as well.
      window(SqsFault("delay",
                      {{"delayMs", std::chrono::milliseconds(held).count()}, {"persistent", true}}),
             held + std::chrono::seconds(2)),
      // A revoked session: the listener's (and its reads') credentials look valid but are not.
      [&] {
        json answer = stack.Admin("POST", "/_local/expire-credentials", {{"roleArn", kRole}});
        expiredKeys += static_cast<int>(answer.value("expired", json::array()).size());
      },
      // The queue deleted, and every name updated before the listener can notice.
      [&] {
        if (std::string url = ListenerQueueUrl(stack); !url.empty()) {
          aws::sqs::Client client(testing::StackSession());
          (void)client.DeleteQueue({url}, closer::Background());
        }
        for (const auto& name : names) {
          Secret s;
          s.Name = name;
          s.Plaintext = ToSecureBytes("in the gap");
          if (writer.Put(s).ok()) ledger.Written(s.Name, s.UpdatedAt, Clock::now());
        }
      },
      window(SqsFault("throttle", {{"persistent", true}}), std::chrono::seconds(4)),
      window(SqsFault("error", {{"code", "AccessDenied"}, {"status", 403}, {"persistent", true}}),
             std::chrono::seconds(4)),
      window(SqsFault("drop", {{"persistent", true}}), std::chrono::seconds(4)),
      window(SqsFault("error", {{"code", "ExpiredToken"}, {"status", 403}, {"persistent", true}}),
             std::chrono::seconds(4)),
  };
  for (std::size_t i = 0; !done; ++i) {
    pauseFor(std::chrono::seconds(5));
    if (done) break;
    steps[i % steps.size()]();
    ++injected;
    // The request record would grow for the whole run.
    stack.ClearRequests();
  }
}

TEST(ListenSoakTest, ReadsFollowUpdatesWithinSecondsWhileTheQueueMisbehaves) {
  const auto length = SoakLength();
  manager::Config cfg;
  cfg.Environment = "local";
  cfg.ServiceName = "listen-soak";
  cfg.Queue.Environment = "local";
  Config writerCfg = cfg;
  cfg.AWSConfig = std::make_shared<aws::Config>(
      resource::AWSConfig(resource::DefaultConfigurer().BaseAWSCredentials(""), {kRole}));
  auto listener = Manager::New(cfg);
  auto writer = Manager::New(writerCfg);
  auto gapWriter = Manager::New(writerCfg);
  const std::vector<std::string> names = {"soak/a", "soak/b", "soak/c", "soak/d"};
  Ledger ledger;
  for (const auto& name : names) {
    Secret s;
    s.Name = name;
    s.Plaintext = ToSecureBytes("start");
    ASSERT_OK(writer->Put(s));
  }
  ASSERT_OK(listener->ListenForUpdates());

  std::atomic<bool> done{false};
  std::atomic<int> injected{0};
  std::atomic<int> expiredKeys{0};
  std::atomic<long> readErrors{0};
  std::thread reader([&] {
    while (!done) {
      for (const auto& name : names) {
        const auto before = listener->ListeningState();
        auto got = listener->Get(name);
        const auto after = listener->ListeningState();
        if (!got.ok() || *got == nullptr) {
          ++readErrors;
          continue;
        }
        ledger.Read(name, (*got)->UpdatedAt, Clock::now(), before.blind || after.blind,
                    before.blind && after.blind && after.cacheHits > before.cacheHits);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::thread faults([&] { InjectFaults(done, injected, expiredKeys, *gapWriter, names, ledger); });

  std::vector<std::pair<double, long>> rss;
  const auto start = Clock::now();
  auto nextSample = start;
  long writeErrors = 0;
  for (std::size_t i = 0; Clock::now() - start < length; ++i) {
    if (Clock::now() >= nextSample) {
      rss.emplace_back(std::chrono::duration<double>(Clock::now() - start).count(), ResidentKiB());
      nextSample += std::max<std::chrono::seconds>(length / 20, std::chrono::seconds(5));
    }
    Secret s;
    s.Name = names[i % names.size()];
    s.Plaintext = ToSecureBytes("value " + std::to_string(i));
    if (Error err = writer->Put(s); !err.ok()) {
      ++writeErrors;
      continue;
    }
    ledger.Written(s.Name, s.UpdatedAt, Clock::now());
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  // The last writes get their chance to be seen.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  done = true;
  faults.join();
  reader.join();
  TheLocalStack()->ClearFaults();
  const auto end = Clock::now();
  rss.emplace_back(std::chrono::duration<double>(end - start).count(), ResidentKiB());

  std::vector<double> delays = ledger.Delays(end);
  ASSERT_FALSE(delays.empty());
  auto at = [&](double q) {
    return delays[std::min(delays.size() - 1, static_cast<std::size_t>(q * delays.size()))];
  };
  std::printf(
      "soak: %lds, %zu updates, %ld reads, %d fault windows, %ld write errors, "
      "%ld read errors, %d session keys expired early\n",
      static_cast<long>(length.count()), delays.size(), ledger.reads(), injected.load(),
      writeErrors, readErrors.load(), expiredKeys.load());
  std::printf("soak: update to first fresh read: p50 %.3fs p99 %.3fs max %.3fs\n", at(0.5),
              at(0.99), delays.back());
  std::printf("soak: reads staler than 10s outside blind periods: %ld (while blind: %ld)\n",
              ledger.stale_reads(), ledger.stale_reads_blind());
  std::printf("soak: reads while blind: %ld, served from the cache: %ld\n", ledger.blind_reads(),
              ledger.cached_while_blind());
  std::printf("soak: RSS KiB over time:");
  for (const auto& [t, kib] : rss) std::printf(" %.0fs=%ld", t, kib);
  std::printf("\n");

  EXPECT_EQ(ledger.stale_reads(), 0);
  EXPECT_EQ(ledger.stale_reads_blind(), 0);
  EXPECT_EQ(ledger.cached_while_blind(), 0);
  EXPECT_LT(delays.back(), std::chrono::duration<double>(kStale).count());
  EXPECT_GE(injected.load(), 1);
  ASSERT_OK(listener->StopListeningForUpdates());
  (void)listener->CleanUp();
  (void)writer->CleanUp();
  (void)gapWriter->CleanUp();
}

}  // namespace
}  // namespace brimhaven::manager
