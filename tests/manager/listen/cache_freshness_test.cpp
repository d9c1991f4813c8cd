// The cache's guard against stale stores, its bounds, and the listener's backoff series.
#include <gtest/gtest.h>

#include <functional>

#include "manager/cache.h"
#include "manager/poll_backoff.h"
#include "tests/support/fake_env.h"

namespace brimhaven::manager {
namespace {

// Every record is named "a", even where a test stores it under another key, so the tests tell
// records apart by UpdatedAt alone.
std::shared_ptr<const Secret> Record(std::int64_t updatedAt) {
  auto s = std::make_shared<Secret>();
  s->Name = "a";
  s->UpdatedAt = updatedAt;
  return s;
}

TEST(CacheFreshnessTest, AReadKeepsItsRecordOnlyWhenNothingMadeItStale) {
  struct Case {
    const char* what;
    std::function<void(cache&)> meanwhile;
    bool kept;
  } cases[] = {
      {"nothing happened", [](cache&) {}, true},
      {"another name was updated", [](cache& c) { c.Delete("b"); }, true},
      {"the name was updated", [](cache& c) { c.Delete("a"); }, false},
      {"the listener went deaf", [](cache& c) { c.Suspend(); }, false},
      {"the listener went deaf and recovered",
       [](cache& c) {
         // Resuming before the store must not rescue the read. An update could have gone unheard
         // in between, so a store that checked just the current state would wrongly keep the
         // record.
         c.Suspend();
         c.Resume();
       },
       false},
  };
  for (const Case& tc : cases) {
    auto c = cache::Enabled();
    c->Set("a", Record(1));
    // This update comes before the read begins, so it must not count against that read. It also
    // empties the entry, so a later hit on "a" can come from nothing but Store.
    c->Delete("a");
    cache::PendingRead read = c->BeginRead("a");
    tc.meanwhile(*c);
    EXPECT_EQ(c->Store(std::move(read), Record(2)), tc.kept) << tc.what;
    auto got = c->Get("a");
    EXPECT_EQ(got != nullptr, tc.kept) << tc.what;
    // Holds for kept and refused stores alike: a refusal has to release the read's bookkeeping
    // too.
    EXPECT_EQ(c->PendingReads(), 0u) << tc.what;
  }
}

TEST(CacheFreshnessTest, OverlappingReadsOfOneNameAndAbandonedReads) {
  auto c = cache::Enabled();
  // Two reads of one name are open at once, one from each side of the update. Staleness therefore
  // has to be judged per read: refusing "a" as a whole would lose the late read, and accepting it
  // would let the old record in.
  cache::PendingRead early = c->BeginRead("a");
  c->Delete("a");
  cache::PendingRead late = c->BeginRead("a");
  EXPECT_FALSE(c->Store(std::move(early), Record(1))) << "began before the update";
  EXPECT_TRUE(c->Store(std::move(late), Record(2))) << "began after it";
  EXPECT_EQ(c->Get("a")->UpdatedAt, 2);

  { cache::PendingRead failed = c->BeginRead("b"); }  // a read that failed stores nothing
  EXPECT_EQ(c->PendingReads(), 0u) << "finished reads leave no bookkeeping behind";
}

TEST(CacheFreshnessTest, ASuspendedCacheServesAndKeepsNothingUntilResumed) {
  auto c = cache::Enabled();
  c->Set("a", Record(1));
  c->Suspend();
  EXPECT_EQ(c->Get("a"), nullptr);
  // Dropped silently. The empty lookup after Resume shows that neither record 1 nor this one came
  // back.
  c->Set("a", Record(2));
  EXPECT_FALSE(c->Store(c->BeginRead("a"), Record(3)));
  c->Resume();
  EXPECT_EQ(c->Get("a"), nullptr) << "starts empty";
  EXPECT_TRUE(c->Store(c->BeginRead("a"), Record(4)));
  EXPECT_EQ(c->Get("a")->UpdatedAt, 4);

  // A default-constructed cache is off, yet BeginRead and Store can still be called on it, so a
  // caller needs no separate path.
  cache disabled;
  EXPECT_FALSE(disabled.Store(disabled.BeginRead("a"), Record(1)));
  EXPECT_EQ(disabled.Get("a"), nullptr);
}

TEST(CacheLimitsTest, AbsentNamesAreBoundedByCountAndBytes) {
  struct Case {
    const char* what;
    std::size_t names, bytes;
    // Names stored in this order with a null record, which marks them as absent. `kept` is how
    // many the cache still remembers afterwards.
    std::vector<std::string> misses;
    std::size_t kept;
  } cases[] = {
      {"count", 3, 1000, {"m1", "m2", "m3", "m4", "m5"}, 3},
      {"bytes", 100, 1000, {std::string(600, 'x'), std::string(600, 'y')}, 1},
      {"a name beyond the bytes", 100, 10, {std::string(11, 'z')}, 0},
      {"the same name again", 2, 1000, {"m", "m", "m", "n"}, 2},
  };
  for (const Case& tc : cases) {
    CacheOptions options;
    options.maxAbsentNames = tc.names;
    options.maxAbsentBytes = tc.bytes;
    auto c = cache::Enabled(options);
    c->Set("found", Record(1));
    // Two 600-byte names come to 1200, over the limit of 1000, so one stays. An 11-byte name
    // cannot fit into 10 bytes at all, and "m" stored three times counts once.
    for (const std::string& miss : tc.misses) c->Set(miss, nullptr);
    EXPECT_EQ(c->AbsentNames(), tc.kept) << tc.what;
    ASSERT_NE(c->Get("found"), nullptr) << tc.what << ": records are never evicted";
  }
  // The default bound holds a flood of distinct misses to a fixed size.
  auto c = cache::Enabled();
  for (int i = 0; i < 20000; ++i) c->Set("missing/" + std::to_string(i), nullptr);
  EXPECT_EQ(c->AbsentNames(), CacheOptions{}.maxAbsentNames);
}

TEST(CacheLimitsTest, EntriesOlderThanTheMaximumAgeAreReadAgain) {
  using namespace std::chrono_literals;
  auto env = std::make_shared<brimhaven::testing::FakeEnv>();
  auto c = cache::Enabled({.env = env, .maxAge = 10s});
  cache::PendingRead read = c->BeginRead("a");
  env->Advance(3s);  // the table read takes its time
  ASSERT_TRUE(c->Store(std::move(read), Record(1)));
  // The entry is now 3 + 6 = 9 s old and still served. One more second makes it exactly 10 s,
  // which already counts as too old; measured from the store it would be just 7 s.
  env->Advance(6s);
  EXPECT_NE(c->Get("a"), nullptr);
  env->Advance(1s);
  EXPECT_EQ(c->Get("a"), nullptr) << "the age counts from the start of the read";
  EXPECT_TRUE(c->Store(c->BeginRead("a"), Record(2)));
  EXPECT_EQ(c->Get("a")->UpdatedAt, 2);

  auto ageless = cache::Enabled({.env = env});
  ageless->Set("a", Record(1));
  env->Advance(std::chrono::hours(1000));
  EXPECT_NE(ageless->Get("a"), nullptr) << "without a maximum age entries do not age";
}

TEST(PollBackoffTest, GrowsFromAboutASecondToTheCapWithJitterAndStartsOverOnReset) {
  using std::chrono::milliseconds;
  for (std::uint64_t seed : {1u, 2u, 3u, 99u}) {
    PollBackoff backoff(seed);
    // The pause doubles until the cap: 16000 would become 32000 but is held at 25000. Jitter moves
    // each value by up to a fifth either way, so the first pause lies between 800 and 1200 ms.
    const milliseconds nominal[] = {milliseconds(1000),  milliseconds(2000),  milliseconds(4000),
                                    milliseconds(8000),  milliseconds(16000), milliseconds(25000),
                                    milliseconds(25000), milliseconds(25000)};
    for (milliseconds n : nominal) {
      milliseconds pause = backoff.Next();
      EXPECT_GE(pause, n * 4 / 5) << "seed " << seed;
      EXPECT_LE(pause, n * 6 / 5) << "seed " << seed;
    }
    for (int i = 0; i < 100; ++i) {
      milliseconds pause = backoff.Next();
      EXPECT_GE(pause, milliseconds(20000));
      EXPECT_LE(pause, milliseconds(30000));
    }
    backoff.Reset();
    // The upper limit is enough to prove the reset, since a pause still at the cap would be at
    // least 20000 ms.
    EXPECT_LE(backoff.Next(), milliseconds(1200));
  }
  // Listeners that fail together spread out.
  PollBackoff a(1), b(2);
  bool differ = false;
  // One differing pair out of five is enough, so two seeds that happen to draw the same pause once
  // do not fail the test.
  for (int i = 0; i < 5; ++i) differ = differ || a.Next() != b.Next();
  EXPECT_TRUE(differ);
}

}  // namespace
}  // namespace brimhaven::manager
