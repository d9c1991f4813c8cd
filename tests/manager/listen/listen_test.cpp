/*
 * Drives an UpdateListener through a queue, a clock and a table that the tests control, and checks
 * what its cache serves, which callbacks run and how it copes with failing polls. A test pushes
 * results into the FakeQueuer, the listening thread takes them in its polls, and the test waits
 * for a later poll to begin as proof that a result was handled in full. What the cache did is then
 * judged by how often reads reached the table. Two kinds of time are in play: the listener's
 * pauses and deadlines follow the FakeEnv, which the tests advance by hand, while FakeQueuer waits
 * in real time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "core/thread_safety.h"
#include "manager/manager.h"
#include "manager/poll_backoff.h"
#include "manager/update_listener.h"
#include "queue/errors.h"
#include "tests/manager/listen/fakes.h"
#include "tests/manager/peers.h"
#include "tests/support/fake_env.h"
#include "tests/support/recording_logger.h"
#include "tests/support/test_util.h"

namespace brimhaven::manager {
namespace {

using brimhaven::testing::RecordingLogger;
using std::chrono::milliseconds;
using testing::FakeQueuer;

// The listener over a table of the test's own: Read goes through the cache as Get does, and
// counts the reads that reach the table.
class ListenTest : public ::testing::Test {
 protected:
  // The listener is built but not started, so a test can register callbacks, set errors or swap
  // the listener before the thread exists.
  void SetUp() override {
    listener = UpdateListener::New({queue, logger, env});
    for (const char* name : {"a", "b", "c"}) SetTable(name, 100);
  }
  void TearDown() override {
    // Tests that drop the listener themselves leave the pointer null. The result is ignored
    // because the tests that care about Stop check it themselves.
    if (listener) (void)listener->Stop();
  }

  void SetTable(const std::string& name, std::int64_t updatedAt) {
    MutexLock lock(tableMutex);
    table[name] = updatedAt;
  }
  int queries(const std::string& name) {
    MutexLock lock(tableMutex);
    return tableQueries[name];
  }
  // Reads `name` as Get does; `during` runs while the table read is in flight.
  std::shared_ptr<const Secret> Get(const std::string& name,
                                    const std::function<void()>& during = {}) {
    // Lookup returns a cached record or, on a miss, hands over the cache that the rest of the read
    // has to use.
    std::shared_ptr<cache> c;
    if (auto cached = listener->Lookup(name, &c)) return cached;
    // Must come before the table is read. An update that arrives from here on marks the read as
    // stale, whereas one arriving between a table read and a later BeginRead would go unnoticed.
    cache::PendingRead pending = c->BeginRead(name);
    auto record = std::make_shared<Secret>();
    record->Name = name;
    {
      // The lock is released before `during` runs, because that function may call SetTable, and
      // callbacks it waits for take the same lock.
      MutexLock lock(tableMutex);
      ++tableQueries[name];
      record->UpdatedAt = table[name];
    }
    if (during) during();
    // Whether the store was accepted does not matter here: the caller gets the record it read even
    // when the cache refuses to keep it.
    c->Store(std::move(pending), record);
    return record;
  }
  void Read(const std::string& name) {
    auto got = Get(name);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->Name, name);
  }
  // Registers a callback for each name that records what it was told; `any` counts the runs of
  // an any-name callback.
  void RecordCallbacks(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      // `names` is captured by copy because the callback outlives this call. Each run checks that
      // the changeset reports every listed name as updated, which suits events that put the whole
      // cache in doubt rather than an update of one name.
      listener->RegisterSecretUpdateCallback(name, [this, name, names](const SecretChangeset& c) {
        MutexLock lock(tableMutex);
        ++nameRuns[name];
        for (const std::string& other : names) {
          if (!c.SecretHasBeenUpdated(other)) missed.push_back(name + " not told of " + other);
        }
      });
    }
    listener->RegisterAnySecretUpdateCallback(
        [this](const std::string&, std::int64_t) { ++anyRuns; });
  }
  // Names whose callbacks never ran have no entry, so an empty map means that no name's callback
  // ran.
  std::map<std::string, int> Runs() {
    MutexLock lock(tableMutex);
    return nameRuns;
  }
  std::vector<std::string> Missed() {
    MutexLock lock(tableMutex);
    return missed;
  }
  std::vector<std::string> Failures() {
    std::vector<std::string> out;
    for (const auto& line : logger->at("error")) {
      // Matches the start of the line, so other errors, such as a failed queue replacement, are
      // not counted as failed polls.
      if (line.rfind("Failed to listen for secret update. err: ", 0) == 0) out.push_back(line);
    }
    return out;
  }

  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  std::shared_ptr<FakeQueuer> queue = std::make_shared<FakeQueuer>();
  // The listener's pauses wait for this clock; the polls of FakeQueuer do not.
  std::shared_ptr<brimhaven::testing::FakeEnv> env =
      std::make_shared<brimhaven::testing::FakeEnv>();
  std::shared_ptr<UpdateListener> listener;
  // Guards the table and also what the callbacks record, since the listening thread writes those
  // records while the test thread reads them.
  Mutex tableMutex;
  std::map<std::string, std::int64_t> table BRIMHAVEN_GUARDED_BY(tableMutex);
  std::map<std::string, int> tableQueries BRIMHAVEN_GUARDED_BY(tableMutex);
  std::map<std::string, int> nameRuns BRIMHAVEN_GUARDED_BY(tableMutex);
  std::vector<std::string> missed BRIMHAVEN_GUARDED_BY(tableMutex);
  std::atomic<int> anyRuns{0};
};

// An ordinary poll failure: the listener pauses and tries the same queue again.
const Error kDenied = Error::AWSService("AccessDenied", "not allowed", 403, "r");
// The error code that tells the listener its queue no longer exists, which makes it set up a new
// one instead of just pausing.
const Error kQueueGone =
    Error::AWSService("AWS.SimpleQueueService.NonExistentQueue", "gone", 400, "r");

TEST_F(ListenTest, AnUpdateDropsTheCachedRecordAndRunsTheNamesCallbacksInOrder) {
  struct Call {
    std::string tag;
    std::int64_t updatedAt, other;
    bool changed, hasName, hasOther;
  };
  Mutex mutex;
  std::vector<Call> calls;
  std::vector<std::string> order;
  listener->RegisterAnySecretUpdateCallback([&](const std::string& name, std::int64_t updatedAt) {
    MutexLock lock(mutex);
    order.push_back("any " + name + " " + std::to_string(updatedAt));
  });
  for (const char* tag : {"first", "second"}) {
    listener->RegisterSecretUpdateCallback("a", [&, tag](const SecretChangeset& c) {
      MutexLock lock(mutex);
      order.push_back(tag);
      calls.push_back({tag, c.GetSecretUpdatedAt("a"), c.GetSecretUpdatedAt("b"),
                       c.SecretsHaveChanged(), c.SecretHasBeenUpdated("a"),
                       c.SecretHasBeenUpdated("b")});
    });
  }

  ASSERT_OK(listener->Start());
  EXPECT_EQ(queue->setups(), 1);
  Read("a");
  Read("a");
  Read("b");
  EXPECT_EQ(queries("a"), 1) << "the second read comes from the cache";

  // The table changes before the update is pushed, so a read that follows the drop is sure to find
  // the new value.
  SetTable("a", 200);
  queue->PushUpdate("a", "200");
  queue->PushUpdate("b", "");  // no callbacks: only dropped from the cache
  // The poll after the last result begins once its callbacks have returned, so the checks below
  // race with nothing.
  ASSERT_TRUE(queue->WaitUntilDrained());
  EXPECT_EQ(Get("a")->UpdatedAt, 200);
  EXPECT_EQ(queries("a"), 2);
  Read("b");
  EXPECT_EQ(queries("b"), 2);
  Read("c");
  Read("c");
  EXPECT_EQ(queries("c"), 1);

  MutexLock lock(mutex);
  // The any-name callback runs before the name's own, and those run in the order of registration.
  // The empty updated_at of "b" arrives as 0.
  EXPECT_EQ(order, (std::vector<std::string>{"any a 200", "first", "second", "any b 0"}));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].tag, "first");
  EXPECT_EQ(calls[1].tag, "second");
  for (const Call& c : calls) {
    EXPECT_EQ(c.updatedAt, 200);
    // A name that is not in the changeset reports 0 rather than failing.
    EXPECT_EQ(c.other, 0);
    EXPECT_TRUE(c.changed && c.hasName);
    EXPECT_FALSE(c.hasOther);
  }
  EXPECT_TRUE(Failures().empty());
}

TEST_F(ListenTest, BadUpdatesAndPollFailuresAreLoggedAndListeningGoesOn) {
  // Atomic because the callback runs on the listening thread while the test reads the values.
  std::atomic<int> runs{0};
  std::atomic<std::int64_t> last{-1};
  listener->RegisterSecretUpdateCallback("a", [&](const SecretChangeset& c) {
    ++runs;
    last = c.GetSecretUpdatedAt("a");
  });
  ASSERT_OK(listener->Start());
  Read("a");
  queue->Push(Error::Typed(queue::kUnusableMessage, "error parsing SQS message: boom"));
  queue->PushUpdate("a", "12abc");
  queue->PushUpdate("a", "");
  ASSERT_TRUE(queue->WaitUntilDrained());
  EXPECT_EQ(Failures(),
            (std::vector<std::string>{
                "Failed to listen for secret update. err: error parsing SQS message: boom",
                "Failed to listen for secret update. err: parsing \"12abc\": invalid syntax"}));
  EXPECT_EQ(runs, 1) << "the unparsable update runs no callback";
  EXPECT_EQ(env->sleeps(), 0) << "a message that cannot be used is no failure of the queue";
  EXPECT_EQ(last, 0) << "an empty updated_at runs the callbacks with 0";
  Read("a");
  // The first read cached "a" and the update with the empty time dropped it, so this read is the
  // second to reach the table.
  EXPECT_EQ(queries("a"), 2);
}

TEST_F(ListenTest, AFailedSetupStartsNothingAndLeavesTheCacheOn) {
  Error denied = Error::AWSService("AccessDenied", "no", 403, "r");
  queue->SetSetupError(denied);
  EXPECT_EQ(listener->Start(), denied);
  Read("a");
  Read("a");
  // Start returned the setup's own error and began no poll. The second read was a hit, so a failed
  // start does not cost the caller the cache.
  EXPECT_EQ(queries("a"), 1);
  EXPECT_EQ(queue->polls(), 0);
}

TEST_F(ListenTest, StopEndsListeningAfterTheCurrentPollAndDeletesTheQueue) {
  ASSERT_OK(listener->Start());
  Read("a");
  queue->CloseGate();
  int before = queue->polls();
  ASSERT_TRUE(queue->WaitForPolls(before + 1));
  ASSERT_OK(listener->Stop());  // does not wait for the poll held at the gate
  EXPECT_EQ(queue->deletes(), 1);
  Read("a");
  Read("a");
  // One read before the stop and two after it make three: with the cache off, each read goes to
  // the table.
  EXPECT_EQ(queries("a"), 3) << "the cache is off again";

  int polls = queue->polls();
  // The gate has to open before the listener is dropped. FakeQueuer's wait at the gate ignores the
  // ended context, so joining the thread first would hang.
  queue->OpenGate();
  listener.reset();  // joins the listening thread
  EXPECT_EQ(queue->polls(), polls) << "no poll after the one in progress";

  EXPECT_TRUE(logger->at("error").empty());
}

TEST_F(ListenTest, StartAndStopRules) {
  ASSERT_OK(listener->Start());
  EXPECT_EQ(listener->Start().message(), "manager: already listening for updates");
  EXPECT_EQ(queue->setups(), 1);

  Error gone = Error::New("delete failed");
  queue->PushDeleteError(gone);
  EXPECT_EQ(listener->Stop(), gone);
  ASSERT_OK(listener->Stop()) << "a second stop retries the deletion";
  ASSERT_OK(listener->Stop()) << "and then has nothing left to do";
  // The first stop used up the pushed error and the second succeeded; the third made no call to
  // the queue.
  EXPECT_EQ(queue->deletes(), 2);
  EXPECT_EQ(listener->Start().message(),
            "manager: update listening has been stopped; a manager listens only once");
  // Both refused starts, while listening and after the stop, returned before setting up a queue.
  EXPECT_EQ(queue->setups(), 1);
}

TEST_F(ListenTest, DroppingAListeningListenerEndsItsThread) {
  ASSERT_OK(listener->Start());
  ASSERT_TRUE(queue->WaitForPolls(2));
  listener.reset();
  // The thread holds the listener for one pass at a time, so the listener goes at the end of
  // the pass under way, and with it its hold on the queue; a thread that kept the listener alive
  // would keep polling and never let go.
  ASSERT_TRUE(brimhaven::testing::Eventually([&] { return queue.use_count() == 1; }));
  int polls = queue->polls();
  // Polls of an idle FakeQueuer last about 5 ms, so a thread still running would start many within
  // this real second.
  EXPECT_FALSE(queue->WaitForPolls(polls + 1, std::chrono::seconds(1))) << "no poll after that";
  EXPECT_EQ(queue->deletes(), 0) << "only a stop deletes the queue";
}

TEST_F(ListenTest, AReadOverlappingAnUpdateOfItsNameKeepsNothing) {
  ASSERT_OK(listener->Start());
  auto got = Get("a", [&] {
    SetTable("a", 200);
    queue->PushUpdate("a", "200");
    // The update is handled before Get goes on to its Store, so the store is certain to come too
    // late.
    ASSERT_TRUE(queue->WaitUntilDrained());
  });
  EXPECT_EQ(got->UpdatedAt, 100) << "what the table held when the read began";
  EXPECT_EQ(Get("a")->UpdatedAt, 200) << "the old value was not kept";
  Read("a");
  EXPECT_EQ(queries("a"), 2) << "the new value is kept";
}

TEST_F(ListenTest, AfterAFailedPollReadsBypassTheCacheUntilAPollWorksThenItStartsEmpty) {
  RecordCallbacks({"a", "b"});
  ASSERT_OK(listener->Start());
  Read("a");
  Read("a");
  ASSERT_EQ(queries("a"), 1);

  queue->Push(kDenied);
  // The listener now sleeps on the fake clock and stays there until the test advances it, so the
  // reads below surely fall into the deaf period.
  ASSERT_TRUE(env->WaitForSleepers(1)) << "the pause after the failure";
  Read("a");
  Read("a");
  EXPECT_EQ(queries("a"), 3) << "nothing is served from the cache while deaf";
  EXPECT_TRUE(listener->State().blind);
  EXPECT_TRUE(Runs().empty());

  const int polls = queue->polls();
  // The longest that jitter can make the first pause, so the listener wakes whatever its random
  // draw was.
  env->Advance(PollBackoff::kFirst * 6 / 5);
  // The poll after the pause works; the one after it begins once the cache is back.
  ASSERT_TRUE(queue->WaitForPolls(polls + 2));
  Read("a");
  Read("a");
  EXPECT_EQ(queries("a"), 4) << "the cache works again";
  EXPECT_EQ(Failures().size(), 1u);
  EXPECT_FALSE(listener->State().blind);
  // Updates may have been missed: every name's callbacks hear that anything may have changed.
  EXPECT_EQ(Runs(), (std::map<std::string, int>{{"a", 1}, {"b", 1}}));
  const std::vector<std::string> unseen = Missed();
  // The streamed message is evaluated only when the expectation fails, so front() is not called on
  // an empty vector.
  EXPECT_TRUE(unseen.empty()) << unseen.front();
  EXPECT_EQ(anyRuns, 0) << "no broadcast was heard";
}

TEST_F(ListenTest, APollThatDoesNotAnswerInTimeMakesTheListenerBlindAtOnce) {
  RecordCallbacks({"a"});
  ASSERT_OK(listener->Start());
  Read("a");
  Read("a");
  ASSERT_EQ(queries("a"), 1);
  queue->CloseGate();
  const int polls = queue->polls();
  ASSERT_TRUE(queue->WaitForPolls(polls + 1));
  // The gate holds the poll (as a network that neither answers nor fails); only the fake clock
  // moves.
  const auto limit = queue->PollWait() + UpdateListener::kPollGrace;
  // Stops 1 ms short of the deadline, and the 2 ms added below end 1 ms past it. The listener has
  // to notice this while its own thread is still stuck in the poll.
  env->Advance(limit - milliseconds(1));
  EXPECT_FALSE(listener->State().blind);
  Read("a");
  EXPECT_EQ(queries("a"), 1) << "served while the poll is within its time";
  env->Advance(milliseconds(2));
  EXPECT_TRUE(listener->State().blind) << "overdue, although the poll has not failed";
  Read("a");
  Read("a");
  EXPECT_EQ(queries("a"), 3) << "nothing is served or kept while the poll is overdue";

  queue->OpenGate();  // the late answer
  ASSERT_TRUE(queue->WaitForPolls(polls + 2));
  EXPECT_FALSE(listener->State().blind);
  // A late answer still counts as a failed poll, because updates may have been lost meanwhile.
  // That is also why the callbacks for "a" are told once.
  EXPECT_EQ(listener->State().failedPolls, 1u);
  EXPECT_EQ(Runs(), (std::map<std::string, int>{{"a", 1}}));
  Read("a");
  Read("a");
  EXPECT_EQ(queries("a"), 4) << "starts empty, then caches again";
}

TEST_F(ListenTest, AResetEmptiesTheCacheAndTellsEveryNamesCallbacks) {
  RecordCallbacks({"a", "b"});
  ASSERT_OK(listener->Start());
  Read("a");
  Read("c");
  // A reset carries no name, so it cannot be handled as an update of one secret.
  queue::Secret reset;
  reset.Reset = true;
  reset.UpdatedAt.S = "1700000000";
  queue->Push(std::optional<queue::Secret>(reset));
  ASSERT_TRUE(queue->WaitUntilDrained());
  EXPECT_EQ(Runs(), (std::map<std::string, int>{{"a", 1}, {"b", 1}}));
  const std::vector<std::string> unseen = Missed();
  EXPECT_TRUE(unseen.empty()) << unseen.front();
  EXPECT_EQ(anyRuns, 0) << "a reset names no secret";
  Read("a");
  Read("c");
  EXPECT_EQ(queries("a"), 2);
  // "c" has no callbacks, yet its record is gone too: the reset empties the whole cache, not just
  // the names somebody listens to.
  EXPECT_EQ(queries("c"), 2);
  EXPECT_EQ(listener->State().updatesHeard, 1u);
  EXPECT_FALSE(listener->State().blind);
  EXPECT_TRUE(Failures().empty());
}

TEST_F(ListenTest, WithAMaximumAgeOldRecordsAreReadAgainAndTheCallbacksToldSoEachTime) {
  CacheOptions aging;
  aging.maxAge = std::chrono::seconds(10);
  // Replaces the listener from SetUp, which was never started. This has to come before
  // RecordCallbacks, or the callbacks would be registered with the old one.
  listener = UpdateListener::New({queue, logger, env, aging});
  RecordCallbacks({"a"});
  ASSERT_OK(listener->Start());
  // Moves the clock in steps that no poll outlasts, a new poll beginning after each.
  auto pass = [&](int seconds) {
    for (; seconds > 0; seconds -= 5) {
      // pass(9) advances by 5 s and then 4 s. One large jump could make the poll in flight look
      // overdue, and the listener would then empty the cache for a different reason than age.
      env->Advance(std::chrono::seconds(std::min(seconds, 5)));
      // Waiting for two more polls lets the listener complete a whole pass at the new time, in
      // which it can notice the age and run the callbacks.
      ASSERT_TRUE(queue->WaitForPolls(queue->polls() + 2));
    }
  };
  Read("a");
  pass(9);
  Read("a");
  EXPECT_EQ(queries("a"), 1);
  EXPECT_TRUE(Runs().empty());
  pass(1);
  Read("a");
  EXPECT_EQ(queries("a"), 2) << "read again once 10 s old, without a broadcast";
  EXPECT_EQ(Runs(), (std::map<std::string, int>{{"a", 1}})) << "the callbacks read again too";
  pass(10);
  EXPECT_EQ(Runs(), (std::map<std::string, int>{{"a", 2}}));
  EXPECT_EQ(listener->State().failedPolls, 0u);
}

TEST_F(ListenTest, StopAndCloseCancelAPollInFlight) {
  for (bool close : {false, true}) {
    queue = std::make_shared<FakeQueuer>();
    // Set before Start because the listening thread reads `idle` without a lock. Within the test's
    // time, just the cancelled context can end such a poll.
    queue->idle = std::chrono::hours(1);  // a long poll that nothing answers
    listener = UpdateListener::New({queue, logger, env});
    ASSERT_OK(listener->Start());
    ASSERT_TRUE(queue->WaitForPolls(1));
    if (close) {
      listener->Close();  // joins the thread: returns only once the poll has ended
      EXPECT_EQ(queue->deletes(), 0);
    } else {
      ASSERT_OK(listener->Stop());
      EXPECT_EQ(queue->deletes(), 1);
      // Unlike Close, Stop returns without joining the thread, so the end of the poll has to be
      // waited for.
      ASSERT_TRUE(brimhaven::testing::Eventually([&] { return queue->finished() == 1; }));
    }
    EXPECT_EQ(queue->polls(), 1);
    EXPECT_EQ(queue->finished(), 1);
    EXPECT_EQ(listener->State().failedPolls, 0u) << "a cancelled poll is no failure";
    listener.reset();
  }
  EXPECT_TRUE(logger->at("error").empty());
}

TEST_F(ListenTest, FailedPollsPauseLongerEachTimeAndAWorkingPollStartsOver) {
  ASSERT_OK(listener->Start());
  // The pause after each failure lasts between `least` and `most`.
  auto expectPause = [&](milliseconds least, milliseconds most) {
    ASSERT_TRUE(env->WaitForSleepers(1));
    const int polls = queue->polls();
    // For 800 to 1200 ms this advances 799 ms, at which the listener must still sleep. The second
    // step adds 401 ms, making exactly 1200, by which it must have woken.
    env->Advance(least - milliseconds(1));
    EXPECT_TRUE(env->WaitForSleepers(1, milliseconds(0))) << "woke before " << least.count();
    EXPECT_EQ(queue->polls(), polls);
    env->Advance(most - least + milliseconds(1));
    ASSERT_TRUE(queue->WaitForPolls(polls + 1)) << "still asleep after " << most.count();
  };
  // Pushed together, so each poll that follows a pause fails at once and the next pause begins
  // with no working poll in between.
  for (int i = 0; i < 3; ++i) queue->Push(kDenied);
  expectPause(milliseconds(800), milliseconds(1200));
  expectPause(milliseconds(1600), milliseconds(2400));
  expectPause(milliseconds(3200), milliseconds(4800));
  // A poll that works: one found nothing and the next began.
  ASSERT_TRUE(queue->WaitUntilDrained());
  ASSERT_TRUE(queue->WaitForPolls(queue->polls() + 1));
  queue->Push(kDenied);
  // Without a working poll this fourth failure would pause for about 8 s; the range of the first
  // pause shows that the series started over.
  expectPause(milliseconds(800), milliseconds(1200));
  EXPECT_EQ(Failures().size(), 4u) << "one line per failed poll";

  // A stop ends a pause at once (the fake clock would never end it).
  queue->Push(kDenied);
  ASSERT_TRUE(env->WaitForSleepers(1));
  ASSERT_OK(listener->Stop());
  listener.reset();  // joins the listening thread
}

TEST_F(ListenTest, ALostQueueIsReplacedAndTheCacheStartsEmpty) {
  ASSERT_OK(listener->Start());
  Read("a");
  Read("a");

  // The first replacement fails: what it may have made goes, and the next failed poll tries
  // again.
  queue->SetSetupError(kDenied);
  queue->Push(kQueueGone);
  ASSERT_TRUE(env->WaitForSleepers(1));
  // One setup from Start and one from the failed replacement.
  EXPECT_EQ(queue->setups(), 2);
  EXPECT_EQ(queue->deletes(), 1);
  EXPECT_EQ(logger->at("error").back(),
            "Failed to replace the lost update queue. err: " + kDenied.message());

  // Cleared while the listener is still asleep, so the next replacement is sure to succeed.
  queue->SetSetupError(Error());
  queue->Push(kQueueGone);
  int polls = queue->polls();
  // Longer than any pause the series can produce, so the test need not know which step the backoff
  // has reached.
  env->Advance(PollBackoff::kCap * 6 / 5);
  ASSERT_TRUE(queue->WaitForPolls(polls + 1));
  // A successful replacement is followed by a pause as well, and the cache stays unused until a
  // poll of the new queue works.
  ASSERT_TRUE(env->WaitForSleepers(1));
  EXPECT_EQ(queue->setups(), 3);
  // Still the one deletion that cleaned up after the failed attempt; a replacement that succeeds
  // deletes nothing.
  EXPECT_EQ(queue->deletes(), 1);
  ASSERT_EQ(logger->at("warn").size(), 1u);
  EXPECT_EQ(logger->at("warn")[0].rfind("The update queue no longer existed", 0), 0u);
  Read("a");
  EXPECT_EQ(queries("a"), 2);

  polls = queue->polls();
  env->Advance(PollBackoff::kCap * 6 / 5);
  ASSERT_TRUE(queue->WaitForPolls(polls + 2));
  Read("a");
  Read("a");
  EXPECT_EQ(queries("a"), 3) << "cached again once the new queue is polled";
  EXPECT_EQ(Failures().size(), 2u);
}

// A manager built without a queue refuses to listen, while stopping it is a harmless success, so
// shutdown code need not know whether listening was possible.
TEST(ListenWithoutQueueTest, ListeningNeedsAQueue) {
  manager::Config cfg;
  cfg.TableName = "t";
  ConfigTestPeer::SetPrimaryRegion(cfg, "us-west-2");
  auto m = ManagerImpl::NewWithCollaborators(cfg, {});
  EXPECT_EQ(m->ListenForUpdates().message(), "manager: no update queue");
  ASSERT_OK(m->StopListeningForUpdates());
}

// Readers on several threads while updates arrive and callbacks register further callbacks.
// Meant for ThreadSanitizer; the checks are the records' consistency.
TEST_F(ListenTest, ConcurrentReadsUpdatesAndRegistrations) {
  const std::vector<std::string> names = {"a", "b", "c", "d", "e", "f"};
  // Puts "d" to "f" into the table as well. A name missing there would read as 0 and break the
  // readers' check that UpdatedAt is at least 1.
  for (const auto& n : names) SetTable(n, 1);
  std::atomic<int> callbackRuns{0};
  // A std::function so that the callback can call it again. Runs at depth 0 and 1 register one
  // more callback each and depth 2 ends the chain, so registration also happens on the listening
  // thread while callbacks run.
  std::function<void(const std::string&, int)> add = [&](const std::string& name, int depth) {
    listener->RegisterSecretUpdateCallback(name, [&, name, depth](const SecretChangeset& c) {
      EXPECT_TRUE(c.SecretHasBeenUpdated(name));
      ++callbackRuns;
      if (depth < 2) add(name, depth + 1);  // a callback that registers another one
    });
  };
  for (const auto& n : names) add(n, 0);

  ASSERT_OK(listener->Start());
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      // Each reader starts at a different name, which spreads the threads over the names from the
      // beginning.
      std::size_t i = static_cast<std::size_t>(t);
      while (!done) {
        const std::string& name = names[i++ % names.size()];
        auto got = Get(name);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->Name, name);
        EXPECT_GE(got->UpdatedAt, 1);
      }
    });
  }
  // The registrations go along with the updates: the i-th once the i-th update is pushed.
  Mutex pushedMutex;
  CondVar pushedChanged;
  int pushed = 0;  // guarded by pushedMutex (a local, which the analysis cannot annotate)
  std::thread registrar([&] {
    for (int i = 0; i < 50; ++i) {
      {
        MutexLock lock(pushedMutex);
        // Registration i needs at least i + 1 pushed updates. The 60 pushes cover all 50
        // registrations, so this thread always finishes.
        pushedChanged.Wait(pushedMutex, [&] { return pushed > i; });
      }
      listener->RegisterSecretUpdateCallback(names[static_cast<std::size_t>(i) % names.size()],
                                             [&](const SecretChangeset&) { ++callbackRuns; });
    }
  });
  // A fixed seed gives the same sequence of names in each run; the interleaving of the threads is
  // what varies.
  std::mt19937 random(7);
  for (int i = 0; i < 60; ++i) {
    const std::string& name = names[random() % names.size()];
    SetTable(name, 2 + i);
    queue->PushUpdate(name, std::to_string(2 + i));
    {
      MutexLock lock(pushedMutex);
      ++pushed;
    }
    pushedChanged.NotifyAll();
    if (i % 10 == 9) {
      // Every tenth push waits for the listener to catch up, so the updates are spread over the
      // run instead of piling up in the queue.
      ASSERT_TRUE(queue->WaitUntilDrained());
    }
  }
  ASSERT_TRUE(queue->WaitUntilDrained());
  done = true;
  for (auto& r : readers) r.join();
  registrar.join();
  ASSERT_OK(listener->Stop());
  // Joins the listening thread before the function ends, because the callbacks hold references to
  // `add` and `callbackRuns`, which are locals here.
  listener.reset();
  // Each of the 60 updates runs at least the callback registered for its name before the start.
  // Those added later can only raise the count, by an amount that depends on timing.
  EXPECT_GE(callbackRuns.load(), 60);
  EXPECT_TRUE(Failures().empty());
}

}  // namespace
}  // namespace brimhaven::manager
