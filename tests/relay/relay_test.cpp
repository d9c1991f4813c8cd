/*
 * Runs the real Relay against an in-memory stream and a publisher that records what it is given. A
 * test fills FakeStreams with shards and records, may queue failures, and lets RunUntil drive the
 * relay on a worker thread until enough messages have arrived; it then checks the messages, the
 * checkpoint file or the iterator requests. The fakes are used from both the test thread and the
 * relay's, so their public methods that touch shared state take a mutex. The checkpoint file, in
 * the fixture's temporary directory, is what carries progress from one run to the next.
 */
#include "relay/relay.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>

#include "relay/message_rule.h"
#include "tests/support/test_util.h"

namespace brimhaven::relay {
namespace {

namespace ds = aws::dynamodbstreams;
using aws::dynamodb::AttributeValue;

constexpr const char* kArn = "arn:aws:dynamodb:us-west-2:000000000000:table/t/stream/1";

// A stream in memory: shards with their records; iterators are "<shard>#<index>". A shard is
// closed when `closed`; its reader then gets no next iterator once past its last record.
class FakeStreams : public ds::API {
 public:
  struct FakeShard {
    ds::Shard shard;
    std::vector<ds::Record> records;
    bool closed = false;
    std::size_t trimmed = 0;  // records before this index are gone
  };

  void AddShard(const std::string& id, const std::string& parent, bool closed) {
    std::lock_guard<std::mutex> lock(mutex_);
    shards_.push_back({{id, parent, {}}, {}, closed});
  }
  void Put(const std::string& shard, const std::string& event, const std::string& name,
           const std::string& updatedAt) {
    std::lock_guard<std::mutex> lock(mutex_);
    ds::Record r;
    r.eventName = event;
    // One counter serves all shards, so numbers keep rising across them: after three records in a
    // parent, the first one in its child gets 4.
    r.dynamodb.SequenceNumber = std::to_string(++sequence_);
    aws::dynamodb::AttributeMap item = {{"name", AttributeValue::S(name)},
                                        {"updated_at", AttributeValue::N(updatedAt)}};
    (event == "REMOVE" ? r.dynamodb.OldImage : r.dynamodb.NewImage) = item;
    // The old image of a MODIFY has no updated_at, so a message with the right time can come from
    // the new image alone.
    if (event == "MODIFY") r.dynamodb.OldImage = {{"name", AttributeValue::S(name)}};
    Find(shard).records.push_back(r);
  }
  void TrimAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Trimmed records stay in the vector and are just marked as gone, so the indexes inside
    // iterators already handed out keep their meaning.
    for (auto& s : shards_) s.trimmed = s.records.size();
  }
  void FailNext(const std::string& operation, const std::string& code) {
    std::lock_guard<std::mutex> lock(mutex_);
    failures_.push_back({operation, code});
  }
  std::vector<std::string> IteratorRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return iteratorRequests_;
  }

  Result<ds::DescribeStreamOutput> DescribeStream(const ds::DescribeStreamInput& input,
                                                  const closer::ContextPtr&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto err = Failure("DescribeStream"); !err.ok()) return err;
    ds::DescribeStreamOutput out;
    out.StreamDescription.StreamArn = input.StreamArn;
    // One shard a page, so that paging is exercised.
    std::size_t start = 0;
    // The start id must be one of the listed shards, as the search has no other end. With shards
    // child and parent, the first page holds child and names it as last evaluated; the second
    // starts after it, holds parent and names none, which ends the paging.
    if (!input.ExclusiveStartShardId.empty()) {
      while (shards_[start].shard.ShardId != input.ExclusiveStartShardId) ++start;
      ++start;
    }
    if (start < shards_.size()) out.StreamDescription.Shards.push_back(shards_[start].shard);
    if (start + 1 < shards_.size()) {
      out.StreamDescription.LastEvaluatedShardId = shards_[start].shard.ShardId;
    }
    return out;
  }
  Result<ds::ListStreamsOutput> ListStreams(const ds::ListStreamsInput&,
                                            const closer::ContextPtr&) override {
    return ds::ListStreamsOutput{};
  }
  Result<ds::GetShardIteratorOutput> GetShardIterator(const ds::GetShardIteratorInput& input,
                                                      const closer::ContextPtr&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Noted before an injected failure can return, so failed requests are in the list too.
    iteratorRequests_.push_back(input.ShardId + " " + input.ShardIteratorType + " " +
                                input.SequenceNumber);
    if (auto err = Failure("GetShardIterator"); !err.ok()) return err;
    FakeShard& s = Find(input.ShardId);
    // Iterator types other than AFTER_SEQUENCE_NUMBER start at the oldest record still kept.
    std::size_t index = s.trimmed;
    if (input.ShardIteratorType == "AFTER_SEQUENCE_NUMBER") {
      index = 0;
      // Finds the first record past the given number, comparing as integers because "10" sorts
      // before "9" as text.
      while (index < s.records.size() && std::stoll(s.records[index].dynamodb.SequenceNumber) <=
                                             std::stoll(input.SequenceNumber)) {
        ++index;
      }
      // A record the reader has not seen is gone. With records 1 and 2 trimmed, reading after 1
      // gives index 1, below trimmed at 2, and fails; reading after 2 gives index 2 and misses
      // nothing.
      if (index < s.trimmed)
        return Error::AWSService("TrimmedDataAccessException", "trimmed", 400, "");
    }
    return ds::GetShardIteratorOutput{input.ShardId + "#" + std::to_string(index)};
  }
  Result<ds::GetRecordsOutput> GetRecords(const ds::GetRecordsInput& input,
                                          const closer::ContextPtr&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto err = Failure("GetRecords"); !err.ok()) return err;
    const auto mark = input.ShardIterator.find('#');
    FakeShard& s = Find(input.ShardIterator.substr(0, mark));
    std::size_t index = std::stoul(input.ShardIterator.substr(mark + 1));
    if (index < s.trimmed)
      return Error::AWSService("TrimmedDataAccessException", "trimmed", 400, "");
    ds::GetRecordsOutput out;
    // Two at most, so that a shard takes several batches.
    for (; index < s.records.size() && out.Records.size() < 2; ++index) {
      out.Records.push_back(s.records[index]);
    }
    // A closed shard of three records gives two and the iterator "#2", then one and no iterator.
    // An open shard read to its end returns the same index again, so a later Put is seen by the
    // next poll.
    if (!(s.closed && index == s.records.size())) {
      out.NextShardIterator = s.shard.ShardId + "#" + std::to_string(index);
    }
    return out;
  }

 private:
  // The caller must hold mutex_, which is not recursive and so cannot be taken again here. The
  // reference is good while that lock is held, since AddShard may move the shards.
  FakeShard& Find(const std::string& id) {
    for (auto& s : shards_) {
      if (s.shard.ShardId == id) return s;
    }
    throw std::logic_error("no shard " + id);
  }
  // The caller holds mutex_. Takes the oldest queued failure for this operation and removes it, so
  // it strikes once; failures queued for other operations stay and do not block it. A default
  // Error means success.
  Error Failure(const std::string& operation) {
    for (auto it = failures_.begin(); it != failures_.end(); ++it) {
      if (it->first == operation) {
        Error err = Error::AWSService(it->second, "injected", 400, "");
        failures_.erase(it);
        return err;
      }
    }
    return Error();
  }

  std::mutex mutex_;
  std::vector<FakeShard> shards_;
  std::deque<std::pair<std::string, std::string>> failures_;
  std::vector<std::string> iteratorRequests_;
  long long sequence_ = 0;
};

class RecordingPublisher : public Publisher {
 public:
  Error Publish(const std::string& message, const closer::ContextPtr&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // A failed publish is not recorded, so Messages shows accepted messages and a retry leaves no
    // duplicate.
    if (failures_ > 0) {
      --failures_;
      return Error::AWSService("InternalError", "try again", 500, "");
    }
    messages_.push_back(message);
    return Error();
  }
  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  void FailNext(int n) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces the count of failures still to come; it does not add to it.
    failures_ = n;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> messages_;
  int failures_ = 0;
};

std::string Msg(const std::string& name, const std::string& at) {
  return UpdateMessage({name, at});
}

class RelayTest : public ::testing::Test {
 protected:
  // Runs a relay until it has published `count` messages in all (this run and earlier ones),
  // then stops it; returns its result.
  Error RunUntil(std::size_t count) {
    RelayOptions options;
    options.StreamArn = kArn;
    options.CheckpointPath = dir_.path() / "checkpoint.json";
    // The waits are cut to a millisecond or two so that idle polls, new descriptions and retries
    // fit into a short test.
    options.IdleWait = std::chrono::milliseconds(1);
    options.DescribeEvery = std::chrono::milliseconds(1);
    options.MaxBackoff = std::chrono::milliseconds(2);
    options.Report = [this](const std::string& line) {
      // The report may come from the worker thread while the test reads the lines through Reports.
      std::lock_guard<std::mutex> lock(mutex_);
      reports_.push_back(line);
    };
    Relay relay(streams_, publisher_, options);
    std::stop_source stop;
    Error result;
    std::thread worker([&] { result = relay.Run(stop.get_token()); });
    // A timeout is recorded without leaving the function, because the worker must still be stopped
    // and joined: destroying a joinable std::thread ends the process.
    EXPECT_TRUE(testing::Eventually([&] { return publisher_->Messages().size() >= count; }));
    // A little longer, so that anything published beyond `count` shows.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.request_stop();
    // The worker writes result, so it may be read only after the join.
    worker.join();
    return result;
  }
  std::vector<std::string> Reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }

  testing::TempDir dir_;
  std::shared_ptr<FakeStreams> streams_ = std::make_shared<FakeStreams>();
  std::shared_ptr<RecordingPublisher> publisher_ = std::make_shared<RecordingPublisher>();
  std::mutex mutex_;
  std::vector<std::string> reports_;
};

TEST_F(RelayTest, PublishesParentsBeforeChildrenAndResumesAfterItsCheckpoint) {
  // The child is listed first: lineage, not listing order, decides.
  streams_->AddShard("child", "parent", false);
  streams_->AddShard("parent", "", true);
  streams_->Put("parent", "INSERT", "a", "1");
  streams_->Put("parent", "MODIFY", "a", "2");
  streams_->Put("parent", "REMOVE", "a", "2");
  streams_->Put("child", "INSERT", "b", "3");
  ASSERT_OK(RunUntil(4));
  EXPECT_EQ(publisher_->Messages(),
            (std::vector<std::string>{Msg("a", "1"), Msg("a", "2"), Msg("a", "2"), Msg("b", "3")}));

  auto saved = Checkpoint::Load(dir_.path() / "checkpoint.json");
  ASSERT_OK(saved);
  EXPECT_EQ(saved->StreamArn, kArn);
  // The parent was closed and read to its end, so it is listed as finished, while the open child
  // keeps a position.
  EXPECT_EQ(saved->Finished, std::set<std::string>{"parent"});
  EXPECT_EQ(saved->Shards.at("child"), "4");

  // A second run publishes only what came after.
  streams_->Put("child", "INSERT", "c", "5");
  // The count includes the four messages of the first run, so this waits for one more.
  ASSERT_OK(RunUntil(5));
  EXPECT_EQ(publisher_->Messages().size(), 5u);
  EXPECT_EQ(publisher_->Messages().back(), Msg("c", "5"));
  EXPECT_EQ(streams_->IteratorRequests().back(), "child AFTER_SEQUENCE_NUMBER 4");
}

TEST_F(RelayTest, TrimmedRecordsAreReportedAndFollowedByAReset) {
  streams_->AddShard("s", "", false);
  streams_->Put("s", "INSERT", "a", "1");
  ASSERT_OK(RunUntil(1));
  streams_->Put("s", "INSERT", "lost", "2");
  // Record 2 is trimmed before any run has read it, while the checkpoint still stands at 1. The
  // next run therefore asks for records after 1 and is told they are trimmed.
  streams_->TrimAll();
  streams_->Put("s", "INSERT", "b", "3");
  ASSERT_OK(RunUntil(3));
  auto messages = publisher_->Messages();
  ASSERT_EQ(messages.size(), 3u);
  // The reset must come before the first record read after the gap. Its time is not fixed by the
  // test, so just the Reset part is matched.
  EXPECT_NE(messages[1].find(R"("Reset":{"S":"trimmed"})"), std::string::npos);
  EXPECT_EQ(messages[2], Msg("b", "3"));
  bool reported = false;
  for (const auto& line : Reports())
    reported = reported || line.find("trimmed") != std::string::npos;
  EXPECT_TRUE(reported);
}

TEST_F(RelayTest, ExpiredIteratorsAndFailedPublishesLoseNothing) {
  streams_->AddShard("s", "", false);
  for (int i = 1; i <= 5; ++i)
    streams_->Put("s", "INSERT", "n" + std::to_string(i), std::to_string(i));
  // The two failures hit the first two GetRecords calls in this order, before any record is handed
  // out.
  streams_->FailNext("GetRecords", "ExpiredIteratorException");
  streams_->FailNext("GetRecords", "LimitExceededException");
  publisher_->FailNext(2);
  ASSERT_OK(RunUntil(5));
  std::vector<std::string> expected;
  for (int i = 1; i <= 5; ++i) expected.push_back(Msg("n" + std::to_string(i), std::to_string(i)));
  // Comparing whole lists catches lost, repeated and reordered messages alike, across batches of
  // two, two and one.
  EXPECT_EQ(publisher_->Messages(), expected);
}

TEST_F(RelayTest, AFirstLookThatFailsEndsTheRelay) {
  streams_->AddShard("s", "", false);
  // This failure strikes once, so a relay that retried its first look would succeed and go on
  // running.
  streams_->FailNext("DescribeStream", "AccessDeniedException");
  RelayOptions options;
  options.StreamArn = kArn;
  options.CheckpointPath = dir_.path() / "c.json";
  Relay relay(streams_, publisher_, options);
  // A default stop token can never ask for a stop, so Run has to return by itself for this test to
  // end.
  Error err = relay.Run(std::stop_token());
  EXPECT_EQ(err.code(), "AccessDeniedException");
}

}  // namespace
}  // namespace brimhaven::relay
