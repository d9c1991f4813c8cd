// The idle connections kept per route, and the waits for connections being opened ahead.
#include "aws/http/connection_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/test_util.h"

namespace brimhaven::aws::http {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;

// A connection that can always serve again; only its identity matters here.
class IdleStream : public Stream {
 public:
  Result<std::size_t> Read(char*, std::size_t, const IoLimits&) override { return 0; }
  Error Write(std::string_view, const IoLimits&) override { return Error(); }
  bool Reusable() override { return true; }
};

ConnectionPool::Clock::time_point Soon() { return ConnectionPool::Clock::now() + 30s; }

// Past the limit, a burst of answers from one host pushes out that host's own oldest connections,
// not the one connection kept (or opened ahead) for another host; among hosts with one each the
// least recently used goes.
TEST(ConnectionPoolTest, TooManyIdleClosesTheOldestOfTheBusiestRoute) {
  ConnectionPool pool(3, 60s);
  auto ahead = std::make_unique<IdleStream>();
  Stream* kept = ahead.get();
  pool.Give("monitoring", std::move(ahead));
  std::vector<Stream*> reads;
  for (int i = 0; i < 4; ++i) {
    auto read = std::make_unique<IdleStream>();
    reads.push_back(read.get());
    pool.Give("dynamodb", std::move(read));
  }
  EXPECT_EQ(pool.idle(), 3u);
  EXPECT_EQ(pool.Take("monitoring", Soon(), nullptr).get(), kept);
  // The two most recent of the busy route stayed, newest first.
  EXPECT_EQ(pool.Take("dynamodb", Soon(), nullptr).get(), reads[3]);
  EXPECT_EQ(pool.Take("dynamodb", Soon(), nullptr).get(), reads[2]);
  EXPECT_EQ(pool.Take("dynamodb", Soon(), nullptr), nullptr);

  ConnectionPool spread(2, 60s);
  for (const char* route : {"sts", "kms", "s3"}) spread.Give(route, std::make_unique<IdleStream>());
  EXPECT_EQ(spread.Take("sts", Soon(), nullptr), nullptr);
  EXPECT_NE(spread.Take("kms", Soon(), nullptr), nullptr);
  EXPECT_NE(spread.Take("s3", Soon(), nullptr), nullptr);
}

// Parallel requests to a host with one connection being opened ahead: one waits for it, the
// others go and open their own at once instead of queueing behind it.
TEST(ConnectionPoolTest, OnlyOneRequestWaitsForEachConnectionBeingOpened) {
  ConnectionPool pool(16, 60s);
  pool.Opening("kms");
  std::atomic<int> without{0};
  std::atomic<int> with{0};
  std::vector<std::thread> requests;
  for (int i = 0; i < 4; ++i) {
    requests.emplace_back([&] {
      auto taken = pool.Take("kms", Soon(), nullptr);
      ++(taken ? with : without);
    });
  }
  // Before the connection is ready: all but one have returned to connect by themselves.
  ASSERT_TRUE(Eventually([&] { return without == 3; }));
  EXPECT_EQ(with, 0);
  pool.Opened("kms", std::make_unique<IdleStream>());
  for (auto& request : requests) request.join();
  EXPECT_EQ(with, 1);
  EXPECT_EQ(without, 3);
  EXPECT_EQ(pool.opening(), 0u);
}

}  // namespace
}  // namespace brimhaven::aws::http
