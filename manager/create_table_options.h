#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "core/env.h"
#include "core/export.h"

namespace brimhaven::manager {

// Where CreateTable is while it waits for its tables to become active.
struct TableWaitProgress {
  int activeTables = 0;                          // of the three, in the last poll
  int polls = 0;                                 // DescribeTable rounds so far
  std::chrono::steady_clock::duration waited{};  // since the wait began
};

// How CreateTable waits between its DescribeTable polls, and who hears about its progress. The
// callbacks run on the caller's thread and may be empty.
struct BRIMHAVEN_EXPORT CreateTableOptions {
  // The clock of the wait and the sleep of its pauses. Null: the real one; tests hand in their
  // own to run the 1, 2, 4, 8, 8, ... second schedule at once.
  os::EnvPtr env;
  // Create only the tables that do not exist (and wait for all three) instead of refusing when
  // any exists: how an interrupted creation is finished.
  bool onlyMissing = false;
  // After each table's CreateTable request succeeded, with its name.
  std::function<void(const std::string&)> onCreated;
  // With onlyMissing, for each table that already exists (or that another creator made first),
  // with its name.
  std::function<void(const std::string&)> onExisting;
  // After every complete poll, the last one (all active) included.
  std::function<void(const TableWaitProgress&)> onPoll;
};

}  // namespace brimhaven::manager
