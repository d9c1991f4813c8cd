#pragma once

#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "core/thread_safety.h"

namespace brimhaven::agent {

// A fixed set of threads that run submitted tasks in order of submission. Shutdown lets the
// running tasks finish and drops those not started. Thread-safe.
class WorkPool {
 public:
  explicit WorkPool(unsigned threads);
  ~WorkPool();  // Shutdown
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // False once shut down (the task is dropped).
  bool Submit(std::function<void()> task);
  void Shutdown();

 private:
  void Run();

  Mutex mutex_;
  CondVar ready_;
  std::deque<std::function<void()>> tasks_ BRIMHAVEN_GUARDED_BY(mutex_);
  bool shutdown_ BRIMHAVEN_GUARDED_BY(mutex_) = false;
  std::vector<std::thread> threads_;
};

}  // namespace brimhaven::agent
