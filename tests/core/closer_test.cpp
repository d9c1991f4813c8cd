#include "closer/closer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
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
  for (int i = 0; i < 3; ++i) threads.emplace_back([&] { (void)closer->Close(); });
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
  (void)parent->Close();
  EXPECT_TRUE(ctx->Done().WaitFor(5s));
  EXPECT_EQ(ctx->Err().message(), "context canceled");
}

TEST(ContextTest, DestroyingAPendingContextDoesNotWaitForTheDeadline) {
  auto parent = std::make_shared<Closer>();
  // Destroyed at once, not after the hour: the destructor wakes its watcher thread. A thread
  // that does not finish is left behind, so that the fault fails the test instead of holding it
  // for the hour.
  auto destroyed = std::make_shared<std::promise<void>>();
  std::future<void> done = destroyed->get_future();
  std::thread destroyer([parent, destroyed] {
    { auto ctx = WithTimeout(parent, 1h); }
    destroyed->set_value();
  });
  if (done.wait_for(30s) != std::future_status::ready) {
    destroyer.detach();
    FAIL() << "destroying the context waited for its deadline";
  }
  destroyer.join();
  // The destroyed context took its callback back, so closing the parent must not call into it
  // (the sanitizer stages would also report the use after free).
  EXPECT_EQ(parent->Done().PendingCallbacks(), 0u);
  EXPECT_TRUE(parent->Close().ok());
  EXPECT_TRUE(parent->Done().IsGiven());
}

TEST(SignalTest, CallbacksRunOnceAndCanBeRemoved) {
  Signal signal;
  int ran = 0, removed_ran = 0;
  signal.AddCallback([&] { ran++; });
  auto id = signal.AddCallback([&] { removed_ran++; });
  EXPECT_EQ(signal.PendingCallbacks(), 2u);
  signal.RemoveCallback(id);
  EXPECT_EQ(signal.PendingCallbacks(), 1u);
  EXPECT_TRUE(signal.Give());
  EXPECT_FALSE(signal.Give());
  EXPECT_EQ(signal.PendingCallbacks(), 0u);
  signal.AddCallback([&] { ran++; });  // already given: runs at once
  EXPECT_EQ(signal.PendingCallbacks(), 0u);
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(removed_ran, 0);
}

}  // namespace
}  // namespace brimhaven::closer
