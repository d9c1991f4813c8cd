#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <string>

#include "aws/services/dynamodbstreams/client.h"
#include "closer/context.h"
#include "core/env.h"
#include "core/result.h"
#include "internal/stat/statiface/api.h"
#include "relay/checkpoint.h"

namespace brimhaven::relay {

// Where the relay's broadcasts go: the environment's topic.
class Publisher {
 public:
  virtual ~Publisher() = default;
  virtual Error Publish(const std::string& message, const closer::ContextPtr& ctx) = 0;
};

// The relay's running totals, for its minute line and its metrics.
struct Figures {
  std::uint64_t recordsRead = 0;
  std::uint64_t messagesPublished = 0;
  std::uint64_t resets = 0;
  // Age of the newest record published, at the time it was published (0 before the first).
  std::chrono::seconds lag{0};
};

struct RelayOptions {
  std::string StreamArn;  // the main table's latest stream
  std::filesystem::path CheckpointPath;
  // How long to wait when no shard had new records, and how often the stream's shards are
  // listed again (new shards appear when one closes, every few hours).
  std::chrono::milliseconds IdleWait{500};
  std::chrono::milliseconds DescribeEvery{std::chrono::seconds(10)};
  // The longest pause after a failed request (the service client has retried it already);
  // pauses double from IdleWait, with jitter.
  std::chrono::milliseconds MaxBackoff{std::chrono::seconds(30)};
  std::int32_t BatchLimit = 1000;
  // One line of text for the operator: figures every minute, trims, failures.
  std::function<void(const std::string&)> Report;
  statiface::APIPtr Statter;  // null: no metrics
  os::EnvPtr Env;             // clocks and waits; null: the real ones
};

// Reads every shard of the main table's stream and publishes one broadcast per change that
// calls for one (message_rule.h), at least once and in each shard's order, keeping its place in
// the checkpoint file after each batch.
//
// Stream records trimmed before they were read (a relay stopped longer than the stream keeps
// records) are reported and followed by one reset message, so that every listener starts again
// with an empty cache. Expired iterators are renewed from the checkpoint; throttling and server
// errors, which the service clients retry first, are waited out with growing pauses.
class Relay {
 public:
  Relay(std::shared_ptr<aws::dynamodbstreams::API> streams, std::shared_ptr<Publisher> publisher,
        RelayOptions options);

  // Runs until `stop` is requested, then returns after the batch under way with the checkpoint
  // written. Returns an error when the checkpoint cannot be read or written, or when the first
  // look at the stream fails (a wrong environment or missing permissions); later failures are
  // reported and retried.
  Error Run(std::stop_token stop);

  Figures figures() const { return figures_; }

 private:
  struct ShardState {
    std::string iterator;  // empty: get one from the checkpoint
  };

  // Lists the stream's shards and plans them; reports shards lost to trimming.
  Error Describe();
  // One GetRecords and its publishing; true when it brought records.
  Result<bool> ReadShard(const std::string& shardId, ShardState& state);
  Error IteratorFor(const std::string& shardId, ShardState& state);
  // Reports records lost to trimming (`what` names where) and publishes the reset message.
  Error Reset(const std::string& what);
  void Wait(std::chrono::milliseconds duration);
  void ReportFigures(bool force);
  void Say(const std::string& line);

  std::shared_ptr<aws::dynamodbstreams::API> streams_;
  std::shared_ptr<Publisher> publisher_;
  RelayOptions options_;
  os::EnvPtr env_;
  std::stop_token stop_;

  Checkpoint checkpoint_;
  std::vector<std::string> ready_;  // shards to read, from the last listing
  std::map<std::string, ShardState> shards_;
  std::chrono::steady_clock::time_point described_{};
  std::chrono::steady_clock::time_point reported_{};
  Figures figures_;
  Figures reportedFigures_;
  std::chrono::milliseconds backoff_{0};
  Error fatal_;  // a checkpoint that could not be written: the relay must not go on
};

}  // namespace brimhaven::relay
