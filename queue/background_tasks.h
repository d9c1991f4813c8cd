#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <thread>

#include "core/thread_safety.h"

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
  void JoinFinishedLocked() BRIMHAVEN_REQUIRES(mutex_);

  Mutex mutex_;
  std::list<Task> tasks_ BRIMHAVEN_GUARDED_BY(mutex_);
};

}  // namespace brimhaven::queue
