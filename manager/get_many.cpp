/*
 * Reads many secrets in parallel by folding repeated names into distinct ones, letting workers
 * draw those from a shared counter, and spreading the results back over the caller's order.
 */
#include "manager/get_many.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <thread>

namespace brimhaven::manager {

std::vector<Result<std::shared_ptr<const Secret>>> GetMany(Manager& manager,
                                                           const std::vector<std::string>& names,
                                                           GetManyOptions options) {
  // Each distinct name once, in the order of its first appearance.
  std::vector<std::string> distinct;
  std::vector<std::size_t> slot_of(names.size());
  {
    // The keys view the strings in `names`, which stay put; views into `distinct` could dangle
    // when that vector grows.
    std::map<std::string_view, std::size_t> seen;
    for (std::size_t i = 0; i < names.size(); ++i) {
      // For the names a, b, a, distinct becomes a, b and slot_of becomes 0, 1, 0.
      auto [it, fresh] = seen.emplace(names[i], distinct.size());
      if (fresh) distinct.push_back(names[i]);
      slot_of[i] = it->second;
    }
  }

  // Each slot is written by the one worker that took its index, and read after the joins.
  std::vector<std::optional<Result<std::shared_ptr<const Secret>>>> read(distinct.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // next++ hands out each index once; a worker stops at the first index past the end.
    for (std::size_t i = next++; i < distinct.size(); i = next++)
      read[i] = manager.Get(distinct[i]);
  };
  // With no names this is 0, and the single work() call below finds nothing to do.
  std::size_t workers = std::min(std::max<std::size_t>(options.concurrency, 1), distinct.size());
  if (workers <= 1) {
    work();
  } else {
    std::vector<std::thread> threads;
    threads.reserve(workers - 1);
    // Starts at 1 because the calling thread is itself one of the workers.
    for (std::size_t i = 1; i < workers; ++i) threads.emplace_back(work);
    work();
    for (auto& thread : threads) thread.join();
  }

  std::vector<Result<std::shared_ptr<const Secret>>> results;
  results.reserve(names.size());
  // Copied, not moved, since a repeated name reads the same slot again.
  for (std::size_t slot : slot_of) results.push_back(*read[slot]);
  return results;
}

}  // namespace brimhaven::manager
