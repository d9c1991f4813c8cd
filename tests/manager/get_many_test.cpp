/*
 * Checks that GetMany answers in the order of the names it is given, reads a repeated name once
 * and keeps its parallel reads within the limit. Store() seals a secret through the manager and
 * puts the item into a database that looks answers up by name, so replies don't depend on the
 * order in which threads ask. That database also counts reads per name and the peak number in
 * flight, which the tests inspect after GetMany returns.
 */
#include "manager/get_many.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "logging/noop_logger.h"
#include "manager/dynamo_secret.h"
#include "tests/internal/envelope/fakes.h"
#include "tests/manager/fakes.h"
#include "tests/manager/peers.h"
#include "tests/manager/unexpected_dynamodb.h"
#include "tests/support/test_util.h"

namespace brimhaven::manager {
namespace {

using aws::dynamodb::AttributeMap;

// A DynamoDB that answers each Query by the name it asks for, from any thread. The first
// `hold` queries wait until that many are in flight together (or a few seconds pass), so a test
// sees whether reads overlap; it records the most that ever ran at once.
class ByNameDynamoDB final : public testing::UnexpectedDynamoDB {
 public:
  ByNameDynamoDB() : UnexpectedDynamoDB("by-name DynamoDB") {}

  std::map<std::string, AttributeMap> items;  // set before the reads
  std::size_t hold = 0;

  Result<aws::dynamodb::QueryOutput> Query(const aws::dynamodb::QueryInput& input,
                                           const closer::ContextPtr&) override {
    const std::string* asked = input.ExpressionAttributeValues.at(":name").GetS();
    // A value that is not a string gives a null pointer here and is treated as the empty name.
    std::string name = asked ? *asked : "";
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ++asked_[name];
      // The old value of the counter decides: with `hold` 3, the queries that see 0, 1 and 2 wait
      // and the fourth passes straight through.
      bool holds = started_++ < hold;
      max_in_flight_ = std::max(max_in_flight_, ++in_flight_);
      // The flag stays set once reached. A waiter that tested `in_flight_` instead could wake
      // after another query had left, see 2 of 3 and go on waiting.
      if (in_flight_ >= hold) released_ = true;
      changed_.notify_all();
      // Waiting gives up the mutex, which lets other queries in to be counted. The time limit
      // keeps strictly serial reads from hanging: they finish with a peak below `hold`, and the
      // test fails on that number.
      if (holds) changed_.wait_for(lock, std::chrono::seconds(5), [&] { return released_; });
      --in_flight_;
    }
    if (name == "broken") return Error::New("dynamodb is down");
    aws::dynamodb::QueryOutput out;
    // `items` is read without the mutex, which works because no test changes it while reads run.
    // An unknown name yields an empty answer with count 0, not an error.
    if (auto it = items.find(name); it != items.end()) out.Items.push_back(it->second);
    out.Count = static_cast<std::int32_t>(out.Items.size());
    return out;
  }

  std::size_t max_in_flight() {
    std::lock_guard<std::mutex> lock(mutex_);
    return max_in_flight_;
  }
  std::map<std::string, int> asked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t started_ = 0;
  bool released_ = false;
  std::size_t in_flight_ = 0;
  std::size_t max_in_flight_ = 0;
  std::map<std::string, int> asked_;
};

class GetManyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager::Config cfg;
    cfg.TableName = "brimhaven-test";
    cfg.Logger = logging::Noop();
    ConfigTestPeer::SetPrimaryRegion(cfg, "us-west-2");
    ConfigTestPeer::SetKMSKey(cfg, {"us-west-2", testing::FakeKMS::kKeyARN});
    m = ManagerImpl::NewWithCollaborators(
        cfg, {std::make_shared<testing::RecordingStatter>(),
              std::make_shared<testing::FakeHeartbeat>(), nullptr, nullptr});
    ManagerTestPeer::Loader(*m).SetDynamoDB("us-west-2", db);
    ManagerTestPeer::Loader(*m).SetKMS("us-west-2", kms);
  }
  void TearDown() override { (void)m->CleanUp(); }

  // Seals with the same manager and fake KMS that later read the item, so GetMany can decrypt it.
  // A failed ASSERT_OK leaves only this helper; the calling test runs on.
  void Store(const std::string& name, const std::string& plaintext) {
    Secret s;
    s.Name = name;
    s.Plaintext = ToSecureBytes(plaintext);
    ASSERT_OK(m->Seal(&s));
    db->items[name] = asDynamoSecret(s).ToItem();
  }

  std::shared_ptr<ByNameDynamoDB> db = std::make_shared<ByNameDynamoDB>();
  std::shared_ptr<testing::FakeKMS> kms = std::make_shared<testing::FakeKMS>();
  std::shared_ptr<Manager> m;
};

std::string Text(const SecureBytes& b) { return std::string(b.begin(), b.end()); }

TEST_F(GetManyTest, ResultsFollowTheNamesAndADuplicateIsReadOnce) {
  Store("a", "value a");
  Store("b", "value b");
  // One call mixes every outcome: a missing name is a success holding null, and a failed read is
  // an error in its own slot that leaves its neighbours intact.
  auto results = GetMany(*m, {"b", "missing", "a", "broken", "b"});
  ASSERT_EQ(results.size(), 5u);
  ASSERT_OK(results[0]);
  ASSERT_TRUE(*results[0]);
  EXPECT_EQ(Text((*results[0])->Plaintext), "value b");
  ASSERT_OK(results[1]);
  EXPECT_EQ(*results[1], nullptr);
  ASSERT_OK(results[2]);
  EXPECT_EQ(Text((*results[2])->Plaintext), "value a");
  ASSERT_FALSE(results[3].ok());
  EXPECT_NE(results[3].error().message().find("dynamodb is down"), std::string::npos)
      << results[3].error().message();
  ASSERT_OK(results[4]);
  // Compares the pointers, not the contents: both places of "b" share one secret object.
  EXPECT_EQ(*results[4], *results[0]);
  EXPECT_EQ(db->asked(),
            (std::map<std::string, int>{{"a", 1}, {"b", 1}, {"broken", 1}, {"missing", 1}}));
  EXPECT_TRUE(GetMany(*m, {}).empty());
}

TEST_F(GetManyTest, ReadsOverlapUpToTheConcurrencyAndNoFurther) {
  std::vector<std::string> names;
  for (int i = 0; i < 9; ++i) {
    names.push_back("s" + std::to_string(i));
    Store(names.back(), "v");
  }
  // Set equal to the concurrency, so the first three reads wait for each other. A peak of 3 then
  // proves both sides: serial reads would reach only 1, and with nine names a missing limit could
  // go above 3.
  db->hold = 3;
  auto results = GetMany(*m, names, GetManyOptions{3});
  for (const auto& read : results) ASSERT_OK(read);
  EXPECT_EQ(db->max_in_flight(), 3u);
}

}  // namespace
}  // namespace brimhaven::manager
