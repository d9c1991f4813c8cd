/*
 * Runs each job on a thread of its own, listed beside a done flag that the thread sets last. Run
 * sweeps finished entries out before adding one; the destructor waits for the rest.
 */
#include "queue/background_tasks.h"

namespace brimhaven::queue {

BackgroundTasks::~BackgroundTasks() {
  std::list<Task> running;
  {
    MutexLock lock(mutex_);
    // Swapped out so that the joins run without the mutex held.
    running.swap(tasks_);
  }
  for (Task& t : running) t.thread.join();
}

void BackgroundTasks::Run(std::function<void()> job) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([job = std::move(job), done] {
    job();
    done->store(true, std::memory_order_release);
  });
  MutexLock lock(mutex_);
  JoinFinishedLocked();
  tasks_.push_back(Task{std::move(thread), std::move(done)});
}

void BackgroundTasks::JoinFinishedLocked() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->done->load(std::memory_order_acquire)) {
      it->thread.join();  // returns at once: the job is over
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace brimhaven::queue
