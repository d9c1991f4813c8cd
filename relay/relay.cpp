/*
 * Copies changes from a stream's shards to a publisher and keeps its place in the checkpoint. Run
 * loads the checkpoint, then loops: Describe lists the shards and fills ready_, ReadShard fetches,
 * publishes and saves one batch per ready shard, and the loop waits when nothing came or something
 * failed. A position moves only after its record is handled, and IteratorFor rebuilds a cleared
 * iterator from that position. Clearing described_ asks for a new listing; setting fatal_ ends
 * Run.
 */
#include "relay/relay.h"

#include <algorithm>
#include <random>

#include "core/format.h"
#include "relay/message_rule.h"
#include "relay/shard_lineage.h"

namespace brimhaven::relay {
namespace {

namespace streams = aws::dynamodbstreams;

bool HasCode(const Error& err, std::string_view code) { return err.code() == code; }

std::chrono::milliseconds Jittered(std::chrono::milliseconds d) {
  thread_local std::minstd_rand random(std::random_device{}());
  // Picks between half and all of `d`, so 1000 ms gives 500 to 1000; below 2 ms there is nothing
  // to spread.
  if (d.count() < 2) return d;
  std::uniform_int_distribution<std::int64_t> pick(d.count() / 2, d.count());
  return std::chrono::milliseconds(pick(random));
}

}  // namespace

Relay::Relay(std::shared_ptr<streams::API> streams, std::shared_ptr<Publisher> publisher,
             RelayOptions options)
    : streams_(std::move(streams)),
      publisher_(std::move(publisher)),
      options_(std::move(options)),
      env_(os::EnvOrReal(options_.Env)) {}

void Relay::Say(const std::string& line) {
  if (options_.Report) options_.Report(line);
}

void Relay::Wait(std::chrono::milliseconds duration) {
  env_->InterruptibleSleepFor(duration, stop_);
}

Error Relay::Run(std::stop_token stop) {
  stop_ = std::move(stop);
  auto loaded = Checkpoint::Load(options_.CheckpointPath);
  if (!loaded.ok()) return loaded.error();
  checkpoint_ = *std::move(loaded);
  // An empty StreamArn is a first start and needs no reset. If the reset fails, the file still
  // names the old stream and the next start tries again.
  if (!checkpoint_.StreamArn.empty() && checkpoint_.StreamArn != options_.StreamArn) {
    // The table's stream was turned off and on again: what the old one held after the
    // checkpoint can no longer be read.
    if (Error err = Reset("of stream " + checkpoint_.StreamArn); !err.ok()) return err;
    checkpoint_ = Checkpoint{};
  }
  checkpoint_.StreamArn = options_.StreamArn;
  // Saving now makes an unwritable checkpoint fail before any record is published.
  if (Error err = checkpoint_.Save(options_.CheckpointPath); !err.ok()) return err;
  if (Error err = Describe(); !err.ok()) return err;
  reported_ = env_->Monotonic();

  while (!stop_.stop_requested()) {
    Error failed;
    if (env_->Monotonic() - described_ >= options_.DescribeEvery) failed = Describe();
    bool brought = false;
    for (const std::string& shard : std::vector<std::string>(ready_)) {
      if (!failed.ok() || stop_.stop_requested()) break;
      auto read = ReadShard(shard, shards_[shard]);
      if (!read.ok()) {
        failed = read.error();
      } else {
        brought = brought || *read;
      }
    }
    // A failed save also arrives in `failed`; testing fatal_ first keeps it from being retried as
    // a passing error.
    if (!fatal_.ok()) return fatal_;
    ReportFigures(false);
    if (!failed.ok()) {
      // With the defaults the pauses run 500, 1000, 2000 up to 16000 ms and then stay at 30000.
      // backoff_ keeps the exact value, as the jitter touches only the wait.
      backoff_ = std::min(std::max(backoff_ * 2, options_.IdleWait), options_.MaxBackoff);
      Say(Sprintf("relay: %s (again in %d ms)", failed.message(), backoff_.count()));
      Wait(Jittered(backoff_));
      continue;
    }
    backoff_ = std::chrono::milliseconds(0);
    if (!brought) Wait(options_.IdleWait);
  }
  if (Error err = checkpoint_.Save(options_.CheckpointPath); !err.ok()) return err;
  ReportFigures(true);
  return Error();
}

Error Relay::Describe() {
  std::vector<streams::Shard> shards;
  streams::DescribeStreamInput input;
  input.StreamArn = options_.StreamArn;
  // The first request has no start shard; each page's last id asks for the next page, and an empty
  // id ends the listing. A failed page returns before ready_ changes.
  do {
    auto page = streams_->DescribeStream(input, closer::Background());
    if (!page.ok()) return page.error();
    for (auto& shard : page->StreamDescription.Shards) shards.push_back(std::move(shard));
    input.ExclusiveStartShardId = page->StreamDescription.LastEvaluatedShardId;
  } while (!input.ExclusiveStartShardId.empty());

  ShardPlan plan = PlanShards(shards, checkpoint_);
  for (const std::string& lost : plan.Lost) {
    if (Error err = Reset("of shard " + lost); !err.ok()) return err;
    checkpoint_.Shards.erase(lost);
  }
  for (const std::string& gone : plan.Gone) checkpoint_.Finished.erase(gone);
  if (!plan.Lost.empty() || !plan.Gone.empty()) {
    if (Error err = checkpoint_.Save(options_.CheckpointPath); !err.ok()) {
      fatal_ = err;
      return err;
    }
  }
  ready_ = plan.Ready;
  // Shards still ready keep their iterators across listings; the others lose their state.
  std::erase_if(shards_, [&](const auto& entry) {
    return std::find(ready_.begin(), ready_.end(), entry.first) == ready_.end();
  });
  // Set only on success, so a failed listing is due again on the next pass.
  described_ = env_->Monotonic();
  return Error();
}

Error Relay::IteratorFor(const std::string& shardId, ShardState& state) {
  streams::GetShardIteratorInput input;
  input.StreamArn = options_.StreamArn;
  input.ShardId = shardId;
  auto last = checkpoint_.Shards.find(shardId);
  if (last != checkpoint_.Shards.end()) {
    input.ShardIteratorType = "AFTER_SEQUENCE_NUMBER";
    input.SequenceNumber = last->second;
    auto iterator = streams_->GetShardIterator(input, closer::Background());
    if (iterator.ok()) {
      state.iterator = iterator->ShardIterator;
      return Error();
    }
    if (!HasCode(iterator.error(), "TrimmedDataAccessException")) return iterator.error();
    if (Error err = Reset("of shard " + shardId); !err.ok()) return err;
    checkpoint_.Shards.erase(shardId);
    input.SequenceNumber.clear();
  }
  // A shard never read before: from its oldest record. On a first start this publishes again
  // what the stream still holds, which listeners take as duplicates.
  input.ShardIteratorType = "TRIM_HORIZON";
  auto iterator = streams_->GetShardIterator(input, closer::Background());
  if (!iterator.ok()) return iterator.error();
  state.iterator = iterator->ShardIterator;
  return Error();
}

Result<bool> Relay::ReadShard(const std::string& shardId, ShardState& state) {
  if (state.iterator.empty()) {
    if (Error err = IteratorFor(shardId, state); !err.ok()) return err;
  }
  streams::GetRecordsInput input;
  input.ShardIterator = state.iterator;
  input.Limit = options_.BatchLimit;
  auto batch = streams_->GetRecords(input, closer::Background());
  if (!batch.ok()) {
    // Whatever the failure, the next read asks for a fresh iterator from the checkpoint. An
    // expired one is not reported as an error, so it causes no growing pause.
    state.iterator.clear();
    if (HasCode(batch.error(), "ExpiredIteratorException")) return false;
    if (HasCode(batch.error(), "TrimmedDataAccessException")) {
      if (Error err = Reset("of shard " + shardId); !err.ok()) return err;
      checkpoint_.Shards.erase(shardId);
      return false;
    }
    if (HasCode(batch.error(), "ResourceNotFoundException")) described_ = {};
    return batch.error();
  }

  Error published;
  for (const streams::Record& record : batch->Records) {
    ++figures_.recordsRead;
    if (options_.Statter) options_.Statter->Increment(stat::Metric("relay.record.read"));
    if (auto update = UpdateFor(record)) {
      published = publisher_->Publish(UpdateMessage(*update), closer::Background());
      if (!published.ok()) break;
      ++figures_.messagesPublished;
      if (record.dynamodb.ApproximateCreationDateTime) {
        // A creation time ahead of the local clock would give a negative age, which becomes 0.
        figures_.lag = std::max(std::chrono::seconds(0),
                                std::chrono::duration_cast<std::chrono::seconds>(
                                    env_->Now() - *record.dynamodb.ApproximateCreationDateTime));
      }
      if (options_.Statter) {
        options_.Statter->Increment(stat::Metric("relay.message.published"));
        options_.Statter->Measure(stat::Metric("relay.lag"),
                                  static_cast<double>(figures_.lag.count()));
      }
    }
    // Records that need no broadcast move the place too. If records 10, 11 and 12 come and
    // publishing 11 fails, the place stays at 10, and 11 and 12 are read again.
    checkpoint_.Shards[shardId] = record.dynamodb.SequenceNumber;
  }
  // A missing next iterator means the closed shard has no more records. After a failed publish it
  // must not count, or the rest of the batch would be skipped.
  const bool finished = published.ok() && batch->NextShardIterator.empty();
  if (finished) {
    checkpoint_.Finished.insert(shardId);
    checkpoint_.Shards.erase(shardId);
  }
  // Saved even when a publish failed, so that the records before it are not repeated after a
  // restart. An empty batch of an open shard writes nothing.
  if (!batch->Records.empty() || finished) {
    if (Error err = checkpoint_.Save(options_.CheckpointPath); !err.ok()) {
      fatal_ = err;
      return err;
    }
  }
  if (!published.ok()) {
    // The rest of the batch comes again from the checkpoint.
    state.iterator.clear();
    return Wrapf(published, "publish: %s", published.message());
  }
  if (finished) {
    // Its children can be read now.
    shards_.erase(shardId);
    described_ = {};
    return !batch->Records.empty();
  }
  state.iterator = batch->NextShardIterator;
  return !batch->Records.empty();
}

// Leaves the checkpoint alone: each caller drops the lost position only after this succeeds, so a
// failed publish leads to another attempt.
Error Relay::Reset(const std::string& what) {
  Say(Sprintf(
      "relay: stream records %s were trimmed before they were read; publishing a reset so that "
      "every listener empties its cache",
      what));
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(env_->Now().time_since_epoch());
  if (Error err = publisher_->Publish(ResetMessage(now.count()), closer::Background()); !err.ok()) {
    return Wrapf(err, "publish the reset: %s", err.message());
  }
  ++figures_.resets;
  if (options_.Statter) options_.Statter->Increment(stat::Metric("relay.reset"));
  return Error();
}

void Relay::ReportFigures(bool force) {
  const auto now = env_->Monotonic();
  if (!force && now - reported_ < std::chrono::minutes(1)) return;
  reported_ = now;
  // The bracketed counts are the growth since the previous line: 500 read now against 420 then
  // prints 80.
  Say(
      Sprintf("relay: %d records read, %d messages published, lag %ds (%d and %d in the last "
              "minute)",
              figures_.recordsRead, figures_.messagesPublished, figures_.lag.count(),
              figures_.recordsRead - reportedFigures_.recordsRead,
              figures_.messagesPublished - reportedFigures_.messagesPublished));
  reportedFigures_ = figures_;
}

}  // namespace brimhaven::relay
