#include "closer/closer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "closer/context.h"

namespace brimhaven::closer {
namespace {

using namespace std::chrono_literals;

TEST(CloserTest, CloseGivesDoneOnceAndErrSaysCanceled) {
  Closer closer;
  EXPECT_FALSE(closer.Done().IsGiven());
  EXPECT_TRUE(closer.Err().ok());
  EXPECT_FALSE(closer.Deadline().has_value());
  EXPECT_FALSE(closer.Value("k").has_value());
  EXPECT_TRUE(closer.Close().ok());
  EXPECT_TRUE(closer.Close().ok());
  EXPECT_TRUE(closer.Done().IsGiven());
  EXPECT_EQ(closer.Err().message(), "context canceled");
}

TEST(CloserTest, ConcurrentCloseAndWaiters) {
  auto closer = std::make_shared<Closer>();
  std::atomic<int> woken{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      closer->Done().Wait();
      woken++;
    });
  }
  for (int i = 0; i < 3; ++i) threads.emplace_back([&] { closer->Close(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(woken.load(), 4);
}

TEST(ContextTest, TimeoutFiresWithDeadlineError) {
  auto ctx = WithTimeout(Background(), 20ms);
  EXPECT_TRUE(ctx->Done().WaitFor(5s));
  EXPECT_EQ(ctx->Err().message(), "context deadline exceeded");
  EXPECT_TRUE(ctx->Deadline().has_value());
}

TEST(ContextTest, ParentCancellationPropagates) {
  auto parent = std::make_shared<Closer>();
  auto ctx = WithTimeout(parent, 1h);
  EXPECT_FALSE(ctx->Done().IsGiven());
  parent->Close();
  EXPECT_TRUE(ctx->Done().WaitFor(5s));
  EXPECT_EQ(ctx->Err().message(), "context canceled");
}

TEST(ContextTest, DestroyingAPendingContextDoesNotWaitForTheDeadline) {
  auto parent = std::make_shared<Closer>();
  { auto ctx = WithTimeout(parent, 1h); }
  parent->Close();  // the removed callback must not run on a destroyed context
  SUCCEED();
}

TEST(SignalTest, CallbacksRunOnceAndCanBeRemoved) {
  Signal signal;
  int ran = 0, removed_ran = 0;
  signal.AddCallback([&] { ran++; });
  auto id = signal.AddCallback([&] { removed_ran++; });
  signal.RemoveCallback(id);
  EXPECT_TRUE(signal.Give());
  EXPECT_FALSE(signal.Give());
  signal.AddCallback([&] { ran++; });  // already given: runs at once
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(removed_ran, 0);
}

}  // namespace
}  // namespace brimhaven::closer
