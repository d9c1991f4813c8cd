#pragma once

#include <string>
#include <vector>

#include "aws/services/dynamodbstreams/types.h"
#include "relay/checkpoint.h"

namespace brimhaven::relay {

// What to do with the shards of a stream, given how far the checkpoint got. A shard's records
// come after its parent's: a child is read only once its parent is read to its end, or when the
// parent is no longer in the stream.
struct ShardPlan {
  // Shards to read now, in the stream's order.
  std::vector<std::string> Ready;
  // Shards the checkpoint was still reading that the stream no longer has: their unread records
  // were trimmed.
  std::vector<std::string> Lost;
  // Finished shards the stream no longer has: nothing more to remember about them.
  std::vector<std::string> Gone;
};

ShardPlan PlanShards(const std::vector<aws::dynamodbstreams::Shard>& shards,
                     const Checkpoint& checkpoint);

}  // namespace brimhaven::relay
