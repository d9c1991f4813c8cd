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
class BackgroundTasks {
 public:
  BackgroundTasks() = default;
  ~BackgroundTasks();
  BackgroundTasks(const BackgroundTasks&) = delete;
  BackgroundTasks& operator=(const BackgroundTasks&) = delete;

  void Run(std::function<void()> job);

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void JoinFinishedLocked();

  std::mutex mutex_;
  std::list<Task> tasks_;  // guarded by mutex_
};

}  // namespace brimhaven::queue
