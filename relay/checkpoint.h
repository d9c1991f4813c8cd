#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "core/result.h"

namespace brimhaven::relay {

// How far the relay got in one stream: for each shard, the sequence number of the last record
// whose broadcast was published (or that needed none), and the shards read to their end. Kept
// in a file, replaced atomically (mode 0600), so that a relay stopped at any moment, even by
// SIGKILL, resumes after its last published record: a record is published at least once, never
// skipped. Records published after the last save are published again after a restart.
//
// The file: {"stream_arn": ARN, "shards": {"<shard id>": "<sequence number>"},
//            "finished": ["<shard id>", ...]}.
struct Checkpoint {
  std::string StreamArn;
  std::map<std::string, std::string> Shards;  // shard id -> last handled sequence number
  std::set<std::string> Finished;             // closed shards read to their end

  bool operator==(const Checkpoint&) const = default;

  // An absent file is an empty checkpoint (a first start); an unreadable or malformed one is an
  // error, never taken for empty: starting again from the oldest records would be safe, but a
  // damaged file is something the operator should see.
  static Result<Checkpoint> Load(const std::filesystem::path& path);
  Error Save(const std::filesystem::path& path) const;
};

// Sequence numbers are decimal texts of up to 40 digits: compared by value, not as texts.
bool SequenceBefore(const std::string& a, const std::string& b);

}  // namespace brimhaven::relay
