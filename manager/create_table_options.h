#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace brimhaven::manager {

// Where CreateTable is while it waits for its tables to become active.
struct TableWaitProgress {
  int activeTables = 0;                          // of the three, in the last poll
  int polls = 0;                                 // DescribeTable rounds so far
  std::chrono::steady_clock::duration waited{};  // since the wait began
};

// How CreateTable waits between its DescribeTable polls, and who hears about its progress. The
// defaults are the real clock and sleep; tests hand in their own to run the 1, 2, 4, 8, 8, ...
// second schedule at once. The callbacks run on the caller's thread and may be empty.
struct CreateTableOptions {
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<void(std::chrono::seconds)> sleep = [](std::chrono::seconds pause) {
    std::this_thread::sleep_for(pause);
  };
  // After each table's CreateTable request succeeded, with its name.
  std::function<void(const std::string&)> onCreated;
  // After every complete poll, the last one (all active) included.
  std::function<void(const TableWaitProgress&)> onPoll;
};

}  // namespace brimhaven::manager
