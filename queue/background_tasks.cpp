#include "queue/background_tasks.h"

namespace brimhaven::queue {

backgroundTasks::~backgroundTasks() {
  std::list<task> running;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running.swap(tasks_);
  }
  for (task& t : running) t.thread.join();
}

void backgroundTasks::Run(std::function<void()> job) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([job = std::move(job), done] {
    job();
    done->store(true, std::memory_order_release);
  });
  std::lock_guard<std::mutex> lock(mutex_);
  joinFinishedLocked();
  tasks_.push_back(task{std::move(thread), std::move(done)});
}

void backgroundTasks::joinFinishedLocked() {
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
