#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace brimhaven::queue {

// Short jobs that each run on a thread of their own (message deletions). Finished threads are
// joined as new jobs arrive; destruction waits for the jobs still running. Thread-safe.
class backgroundTasks {
 public:
  backgroundTasks() = default;
  ~backgroundTasks();
  backgroundTasks(const backgroundTasks&) = delete;
  backgroundTasks& operator=(const backgroundTasks&) = delete;

  void Run(std::function<void()> job);

 private:
  struct task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void joinFinishedLocked();

  std::mutex mutex_;
  std::list<task> tasks_;  // guarded by mutex_
};

}  // namespace brimhaven::queue
