/*
 * Sorts the listed shards and the checkpoint's shards into three lists by lookups in both, leaving
 * the checkpoint for the caller to change.
 */
#include "relay/shard_lineage.h"

#include <set>

namespace brimhaven::relay {

ShardPlan PlanShards(const std::vector<aws::dynamodbstreams::Shard>& shards,
                     const Checkpoint& checkpoint) {
  std::set<std::string> listed;
  for (const auto& shard : shards) listed.insert(shard.ShardId);
  ShardPlan plan;
  for (const auto& shard : shards) {
    if (checkpoint.Finished.count(shard.ShardId)) continue;
    const std::string& parent = shard.ParentShardId;
    // If A is listed as the parent of B, B becomes ready only in a plan made after A enters
    // Finished.
    if (!parent.empty() && listed.count(parent) && !checkpoint.Finished.count(parent)) continue;
    plan.Ready.push_back(shard.ShardId);
  }
  for (const auto& [shard, sequence] : checkpoint.Shards) {
    if (!listed.count(shard) && !checkpoint.Finished.count(shard)) plan.Lost.push_back(shard);
  }
  for (const auto& shard : checkpoint.Finished) {
    if (!listed.count(shard)) plan.Gone.push_back(shard);
  }
  return plan;
}

}  // namespace brimhaven::relay
