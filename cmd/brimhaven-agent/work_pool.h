#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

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

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;  // guarded by mutex_
  bool shutdown_ = false;                    // guarded by mutex_
  std::vector<std::thread> threads_;
};

}  // namespace brimhaven::agent
