/*
 * Exercises the blocking primitives that threads use to hand over to each other, checking both
 * outcomes of a wait: completion by the other side, and giving up at a deadline or when a context
 * ends. Waits given a fake environment sleep on its clock, so a test first waits until the sleeper
 * is registered and only then moves time or changes state. Other waits use the real clock, with
 * long limits where success is expected and short ones where the call should stay blocked.
 */
#include "closer/rendezvous.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "closer/closer.h"
#include "closer/notifier.h"
#include "closer/one_slot_signal.h"
#include "closer/signal.h"
#include "tests/support/fake_env.h"

namespace brimhaven::closer {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(RendezvousTest, SendCompletesOnlyWhenReceived) {
  auto notifier = std::make_shared<Notifier>();
  Rendezvous channel(notifier);
  EXPECT_FALSE(channel.TryReceive());
  // Read before the sender starts; read later, it could already include the offer's notification,
  // and the wait below would then run to its limit.
  auto seen = notifier->Generation();
  // The sender waits on a fake clock that never moves, so that the test sees it asleep.
  testing::FakeEnv env;
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    EXPECT_TRUE(channel.SendUntil(env.Monotonic() + 30s, env));
    sent = true;
  });
  ASSERT_TRUE(notifier->WaitUntil(seen, Clock::now() + 30s));
  // The notification only shows that the offer was made; this also makes sure the sender is asleep
  // before `sent` is checked.
  ASSERT_TRUE(env.WaitForSleepers(1));
  EXPECT_FALSE(sent.load());  // still waiting for the receiver
  EXPECT_TRUE(channel.TryReceive());
  // `sent` is set after SendUntil returns, so it can be checked reliably only once the thread has
  // been joined.
  sender.join();
  EXPECT_TRUE(sent.load());
  EXPECT_FALSE(channel.TryReceive());
}

TEST(RendezvousTest, UntakenOfferIsWithdrawnAtTheDeadline) {
  Rendezvous channel;
  EXPECT_FALSE(channel.SendUntil(Clock::now() + 10ms));
  EXPECT_FALSE(channel.TryReceive());  // nothing left behind for a later receiver
  EXPECT_FALSE(channel.ReceiveUntil(Clock::now() + 10ms));
}

TEST(EnvWaitTest, WaitsEndAtTheEnvsDeadlineOrWhenTheirStateChanges) {
  // Every wait on an Env sleeps on it: the fake clock ends it at its deadline, and the change it
  // waits for still wakes it at once although the clock stands still.
  testing::FakeEnv env;
  auto notifier = std::make_shared<Notifier>();
  Rendezvous channel;
  Signal signal;
  const struct {
    const char* name;
    std::function<bool()> wait;
    std::function<void()> change;
  } cases[] = {
      {"send", [&] { return channel.SendUntil(env.Monotonic() + 10s, env); },
       [&] { EXPECT_TRUE(channel.TryReceive()); }},
      {"receive", [&] { return channel.ReceiveUntil(env.Monotonic() + 10s, env); },
       [&] { std::thread([&] { channel.SendUntil(Clock::now() + 30s); }).join(); }},
      {"notifier",
       [&, seen = notifier->Generation()] {
         // `seen` is captured once, when the table is built, so both runs of this wait compare
         // with the same generation.
         return notifier->WaitUntil(seen, env.Monotonic() + 10s, env);
       },
       [&] { notifier->Notify(); }},
      {"signal", [&] { return signal.WaitFor(10s, env); }, [&] { signal.Give(); }},
  };
  // The timed-out run must come first: after Notify() the generation differs from `seen` for good,
  // and a given signal stays given, so a later wait would return at once.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto timedOut = std::async(std::launch::async, c.wait);
    // Time may move only once the wait has fixed its deadline. Advancing 9s and then 1s reaches
    // exactly the 10s limit; an earlier advance would push the deadline further out.
    ASSERT_TRUE(env.WaitForSleepers(1));
    env.Advance(9s);
    EXPECT_EQ(env.sleepers(), 1);  // not yet
    env.Advance(1s);
    EXPECT_FALSE(timedOut.get());

    auto woken = std::async(std::launch::async, c.wait);
    ASSERT_TRUE(env.WaitForSleepers(1));
    c.change();
    EXPECT_TRUE(woken.get());
  }
}

TEST(RendezvousTest, BlockingReceiveTakesEachOfSeveralSendersOnce) {
  Rendezvous channel;
  std::atomic<int> delivered{0};
  std::vector<std::thread> senders;
  for (int i = 0; i < 3; ++i) {
    senders.emplace_back([&] {
      if (channel.SendUntil(Clock::now() + 30s)) delivered++;
    });
  }
  // One receive releases one sender, so three receives are needed for the three offers, in
  // whatever order the threads arrive.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(channel.ReceiveUntil(Clock::now() + 30s));
  for (auto& t : senders) t.join();
  EXPECT_EQ(delivered.load(), 3);
}

TEST(OneSlotSignalTest, SecondPutWaitsUntilTheFirstIsTaken) {
  auto notifier = std::make_shared<Notifier>();
  OneSlotSignal slot(notifier);
  auto seen = notifier->Generation();
  EXPECT_TRUE(slot.Put(*Background()));
  EXPECT_NE(notifier->Generation(), seen);
  EXPECT_TRUE(slot.Pending());
  EXPECT_FALSE(slot.TryPut());

  auto second = std::async(std::launch::async, [&] { return slot.Put(*Background()); });
  // Still blocked after 30ms, because the first request occupies the slot; TryPut above refuses in
  // the same state instead of waiting.
  EXPECT_EQ(second.wait_for(30ms), std::future_status::timeout);
  EXPECT_TRUE(slot.TryTake());
  EXPECT_TRUE(second.get());
  EXPECT_TRUE(slot.TryTake());  // the second request is now the pending one
  EXPECT_FALSE(slot.TryTake());
}

TEST(OneSlotSignalTest, WaitingPutGivesUpWhenTheContextEnds) {
  OneSlotSignal slot;
  ASSERT_TRUE(slot.TryPut());
  auto closer = std::make_shared<Closer>();
  auto waiting = std::async(std::launch::async, [&] { return slot.Put(*closer); });
  EXPECT_EQ(waiting.wait_for(20ms), std::future_status::timeout);
  (void)closer->Close();
  // The slot was never emptied, so only closing the context can have ended this wait.
  EXPECT_FALSE(waiting.get());
  EXPECT_FALSE(slot.Put(*closer));  // already done and still full
  // Takes the request from the first TryPut; the slot is then empty, which shows that neither
  // abandoned Put left one behind.
  EXPECT_TRUE(slot.TryTake());
  EXPECT_FALSE(slot.Pending());
}

}  // namespace
}  // namespace brimhaven::closer
